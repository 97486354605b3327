// The bench host's command line, parsed in-process: what it takes, what it
// refuses, and with which exit status.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/Argv.h"
#include "tools/common/ExitCode.h"
#include "tools/host/commands/HostCommandLine.h"
#include "tools/host/session/Session.h"

namespace {

using Parsed = ParsedLine<ParsedCommandLine, HostOptions>;

// Runs the host's own parser without starting a process. What it would print is returned as text
// in out and err, next to the chosen command, the exit status and the options.
Parsed parse(const std::vector<std::string>& args) {
    return parse_line("vorlan-host", args, &parse_host_command_line);
}

// Each refused line must give no command, the usage status, a message on stderr that contains the
// given text, and nothing on stdout, so a script reading the output never takes an error for data.
TEST(HostCommandLine, BadArgumentsAreUsageErrorsThatNameTheOption) {
    // Values are chosen just outside what is taken: slave 0 and 248 around 1 to 247, 9601 beside
    // the real speed 9600, and 0 for timeout and rounds. An interval of -1 is read as a value and
    // refused for its range, while "soon" is not a number. The rows without options leave out
    // something required or name an unknown command.
    const RefusedLine cases[] = {
        {{}, "Usage: vorlan-host"},
        {{"frobnicate"}, "frobnicate"},
        {{"poll"}, "--device"},
        {{"poll", "--device", "/dev/null", "--baud", "12345"}, "--baud"},
        {{"poll", "--device", "/dev/null", "--baud", "9601"}, "--baud"},
        {{"poll", "--device", "/dev/null", "--parity", "X"}, "--parity"},
        {{"poll", "--device", "/dev/null", "--slave", "0"}, "--slave"},
        {{"poll", "--device", "/dev/null", "--slave", "248"}, "--slave"},
        {{"poll", "--device", "/dev/null", "--timeout", "0"}, "--timeout"},
        {{"poll", "--device", "/dev/null", "--rounds", "0"}, "--rounds"},
        {{"poll", "--device", "/dev/null", "--interval", "-1"}, "--interval"},
        {{"poll", "--device", "/dev/null", "--interval", "soon"}, "--interval"},
        {{"poll", "--device", "/dev/null", "--json", "extra"}, "extra"},
        {{"decode"}, "FILE"},
        {{"write", "--device", "/dev/null"}, "REGISTER=VALUE"},
        {{"help", "nothing"}, "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text());
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.result.command, nullptr);
        EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.named), std::string::npos) << parsed.err;
        EXPECT_EQ(parsed.out, "");
    }
}

// A misspelt option is named with the nearest one the command takes, before
// whatever else it caused (a required option then missing, a stray operand).
TEST(HostCommandLine, MisspeltOptionsAreNamedWithTheNearestMatch) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"poll", "--devcie", "X"}, "unknown option --devcie; did you mean --device?"},
        {{"poll", "--device", "X", "--rouds", "1"},
         "unknown option --rouds; did you mean --rounds?"},
        {{"poll", "--device", "X", "--frobnicate"}, "unknown option --frobnicate\n"},
        {{"history", "export", "S", "--cvs"}, "unknown option --cvs; did you mean --csv?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.result.command, nullptr);
        EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
        // A message about a missing option would send the user after the wrong mistake, so it must
        // not appear beside the misspelt name.
        EXPECT_EQ(parsed.err.find("is required"), std::string::npos) << parsed.err;
    }
}

TEST(HostCommandLine, LineOptionsAsMbpollUsersTypeThem) {
    const struct {
        const char* parity;
        // The form the rest of the host works with: one capital letter, whether the user typed a
        // letter or a word, in either case.
        char letter;
    } cases[] = {{"N", 'N'}, {"e", 'E'}, {"O", 'O'}, {"none", 'N'}, {"even", 'E'}, {"ODD", 'O'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parity);
        const Parsed parsed = parse({"poll", "--device", "/dev/ttyUSB0", "--parity", c.parity,
                                     "--baud", "19200", "--slave", "247", "--timeout", "60000"});
        // Fatal, since the options mean little if the line was refused. Slave 247 is the highest
        // address taken; 248 is refused above.
        ASSERT_EQ(parsed.result.command, &kPollCommand) << parsed.err;
        EXPECT_EQ(parsed.options.parity, c.letter);
        EXPECT_EQ(parsed.options.baud, 19200);
        EXPECT_EQ(parsed.options.slave, 247);
        EXPECT_EQ(parsed.options.timeout_ms, 60000);
        EXPECT_EQ(parsed.options.device, "/dev/ttyUSB0");
    }
}

// Not given, a line setting stays unset: the configuration file decides.
TEST(HostCommandLine, ALineOverTcpTakesTheDevicesPlace) {
    // Covers a missing port, ports 0 and 70000 on either side of 1 to 65535, and an empty host.
    // The last three rows give two lines at once, and the message must name the second of them.
    const RefusedLine refused[] = {
        {{"poll", "--tcp", "localhost"}, "--tcp"},
        {{"poll", "--tcp", "localhost:0"}, "--tcp"},
        {{"poll", "--modbus-tcp", ":502"}, "--modbus-tcp"},
        {{"poll", "--tcp", "localhost:70000"}, "--tcp"},
        {{"poll", "--tcp", "a:1", "--device", "/dev/null"}, "--device"},
        {{"poll", "--tcp", "a:1", "--modbus-tcp", "a:2"}, "--modbus-tcp"},
        {{"write", "--modbus-tcp", "a:1", "--device", "/dev/null", "40=1"}, "--device"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text());
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.named), std::string::npos) << parsed.err;
    }
    const struct {
        std::vector<std::string> args;
        // Kept as optionals so that "not given" is compared as well: each row sets one of the two
        // and requires the other to stay empty.
        std::optional<std::string> tcp, modbus_tcp;
    } taken[] = {
        {{"poll", "--tcp", "192.168.1.20:4001"}, "192.168.1.20:4001", std::nullopt},
        {{"poll", "--modbus-tcp", "[::1]:502"}, std::nullopt, "[::1]:502"},
        {{"write", "--modbus-tcp", "gw:502", "40=1"}, std::nullopt, "gw:502"},
    };
    for (const auto& c : taken) {
        const Parsed parsed = parse(c.args);
        // Asks for some command and not for a certain one, because the rows mix poll and write.
        // Getting one also shows that --device is no longer required once a TCP line is given.
        ASSERT_NE(parsed.result.command, nullptr) << parsed.err;
        EXPECT_EQ(parsed.options.tcp, c.tcp);
        EXPECT_EQ(parsed.options.modbus_tcp, c.modbus_tcp);
        EXPECT_FALSE(parsed.options.device);
    }
}

TEST(HostCommandLine, LineSettingsNotGivenStayUnset) {
    const Parsed parsed = parse({"poll", "--device", "/dev/ttyUSB0"});
    ASSERT_EQ(parsed.result.command, &kPollCommand) << parsed.err;
    // Unset differs from a default here. If the parser filled in slave 1, the host could not tell
    // it from a typed --slave 1, and it would override a slave 7 in the configuration.
    EXPECT_FALSE(parsed.options.baud);
    EXPECT_FALSE(parsed.options.parity);
    EXPECT_FALSE(parsed.options.slave);
    EXPECT_FALSE(parsed.options.timeout_ms);
    EXPECT_FALSE(parsed.options.interval);
    // A plain number and not an optional: 0 stands for not given. It cannot be typed by mistake,
    // since --rounds 0 is refused.
    EXPECT_EQ(parsed.options.rounds, 0);
}

// What simulate does not take itself is the simulator's, handed on as given
// and in order, and all after -- too, even an option simulate takes; the
// simulator judges them (bad_input_test). A misspelt option of the host's is
// handed on as well, and the simulator names the nearest it knows.
TEST(HostCommandLine, SimulateHandsTheSimulatorWhatItDoesNotTake) {
    // The host's options are scattered among the simulator's to show that they are picked out
    // wherever they stand, with the value apart, as in --rounds 3, or joined, as in --interval=1.
    const Parsed parsed =
        parse({"simulate",     "--rounds", "3",     "--drop",       "5",           "--drop",
               "7,9",          "--seed",   "42",    "--fault-rate", "0.02",        "--interval=1",
               "--served-log", "s.log",    "stray", "--",           "--fault-log", "f.log",
               "--rounds",     "2"});
    ASSERT_EQ(parsed.result.command, &kSimulateCommand) << parsed.err;
    // Still 3 although --rounds 2 comes later, because that one stands after the -- and belongs to
    // the simulator.
    EXPECT_EQ(parsed.options.rounds, 3);
    EXPECT_EQ(parsed.options.interval, 1.0);
    // Repeated options stay repeated and values stay behind their options. The -- itself is not
    // handed on; it only marks where the host stops looking.
    const std::vector<std::string> handed{"--drop",       "5",        "--drop",
                                          "7,9",          "--seed",   "42",
                                          "--fault-rate", "0.02",     "--served-log",
                                          "s.log",        "stray",    "--fault-log",
                                          "f.log",        "--rounds", "2"};
    EXPECT_EQ(parsed.options.sim_args, handed);
    // A fault list for one slave of several, as given.
    EXPECT_EQ(parse({"simulate", "--drop", "2:5,7", "--bad-crc", "3"}).options.sim_args,
              (std::vector<std::string>{"--drop", "2:5,7", "--bad-crc", "3"}));
    // A bad option of simulate's own is still refused here, not handed on.
    const Parsed refused = parse({"simulate", "--drop", "1", "--rounds", "0"});
    EXPECT_EQ(refused.result.exit_status, exit_status(ExitCode::usage));
    EXPECT_NE(refused.err.find("--rounds"), std::string::npos) << refused.err;
    // --drop is unknown to the host, yet the refusal must be about --rounds alone; calling --drop
    // unknown would mislead the user.
    EXPECT_EQ(refused.err.find("unknown option"), std::string::npos) << refused.err;
}

TEST(HostCommandLine, HelpAndVersionGoToStandardOutput) {
    // No command comes back, as for a refused line, so a caller tells the two apart by the exit
    // status. "poll --help" is taken without the --device that poll otherwise requires.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"poll", "--help"}, {"help", "write"}, {"help"}, {"--version"}}) {
        SCOPED_TRACE(args.front());
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.result.command, nullptr);
        EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::ok));
        EXPECT_EQ(parsed.err, "");
        EXPECT_NE(parsed.out.find("vorlan-host"), std::string::npos) << parsed.out;
    }
    EXPECT_NE(parse({"help", "write"}).out.find("REGISTER=VALUE"), std::string::npos);
    EXPECT_NE(parse({"poll", "--help"}).out.find("Exit status:"), std::string::npos);
}

// What discovery gives Home Assistant as the device's page: only an
// address a browser can go to and that is known before the console starts.
TEST(HostCommandLine, TheConsolesPageForDiscoveryIsAFixedAddressOnly) {
    const struct {
        const char* http;
        const char* url;
    } cases[] = {
        {"8080", "http://127.0.0.1:8080/"},
        {"192.168.1.20:80", "http://192.168.1.20:80/"},
        {"[::1]:8080", "http://[::1]:8080/"},
        {"localhost:8080", "http://localhost:8080/"},
        {"", ""},
        {"0", ""},
        {"127.0.0.1:0", ""},
        {"0.0.0.0:8080", ""},
        {"[::]:8080", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http);
        EXPECT_EQ(Session::console_url(c.http), c.url);
    }
}

}  // namespace
