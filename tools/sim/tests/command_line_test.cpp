// The simulator's command line, parsed in-process.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/Argv.h"
#include "tools/common/ExitCode.h"
#include "tools/sim/SimCommandLine.h"

namespace {

using Parsed = ParsedLine<std::optional<int>, SimOptions>;

// Runs the simulator's own parser through parse_line in this process, so the tests can look at the
// options, both output texts and the result without starting a program. An empty result means the
// run would go ahead; a set one is the status to exit with.
Parsed parse(const std::vector<std::string>& args) {
    return parse_line("vorlan-sim", args, &parse_sim_command_line);
}

// Each line breaks one rule. The usage status alone would not show which rule refused it, so the
// error text must also hold the part named beside the arguments.
TEST(SimCommandLine, BadArgumentsAreUsageErrorsThatNameTheOption) {
    // Several rows sit just past a limit: 4294967296 is 2^32, one more than 32 unsigned bits hold,
    // and 86401 is one second more than a day. Two rates of 0.6 are each valid but sum to 1.2. For
    // the line going down, 30:30 is refused because the dead time must be shorter than the period.
    const RefusedLine cases[] = {
        {{}, "--pty"},
        {{"--pty", "--device", "/dev/ttyS0"}, "--device"},
        {{"--pty", "--baud", "12345"}, "--baud"},
        {{"--pty", "--parity", "mark"}, "--parity"},
        {{"--pty", "--slave", "0"}, "--slave"},
        {{"--pty", "--rounds", "-1"}, "--rounds"},
        {{"--pty", "--rounds", "0"}, "--rounds"},
        {{"--pty", "--step-seconds", "86401"}, "--step-seconds"},
        {{"--pty", "--exception-code", "0"}, "--exception-code"},
        {{"--pty", "--fault-rate", "-0.5"}, "--fault-rate"},
        {{"--pty", "--seed", "4294967296"}, "--seed"},
        {{"--pty", "--drop", "x"}, "--drop"},
        {{"--pty", "--drop", "3", "--slow", "3"}, "request 3"},
        {{"--pty", "stray"}, "stray"},
        {{"--pty", "--drop-rate", "1.5"}, "--drop-rate"},
        {{"--pty", "--drop-rate", "0.6", "--slow-rate", "0.6"}, "add up to more than 1"},
        {{"--pty", "--line-down", "3600"}, "--line-down"},
        {{"--pty", "--line-down", "30:30"}, "--line-down"},
        {{"--pty", "--line-down", "3600:-1"}, "--line-down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text());
        const Parsed parsed = parse(c.args);
        // A line that was wrongly accepted leaves the result empty, which equals no status, so it
        // fails here too.
        EXPECT_EQ(parsed.result, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.named), std::string::npos) << parsed.err;
    }
}

// --check judges the command line as a run would, everything read, and ends
// there: a program that hands the simulator options it does not know asks so.
TEST(SimCommandLine, CheckJudgesTheWholeLineAndEndsThere) {
    // With --check a good line gives a set result, ok, where the same line without it would leave
    // the result empty and go on to run. The fault for slave 2 is valid only because --slaves
    // serves 2.
    const Parsed taken =
        parse({"--pty", "--check", "--slaves", "1,2", "--drop", "2:5", "--seed", "3"});
    EXPECT_EQ(taken.result, exit_status(ExitCode::ok)) << taken.err;
    EXPECT_EQ(taken.err, "");
    EXPECT_EQ(taken.out, "");
    // These show that --check skips no judgement: bad values, one request given two faults, a
    // fault for slave 3 when only 1 and 2 are served, and an operand after the "--" separator all
    // end in the usage status.
    const RefusedLine refused[] = {
        {{"--pty", "--check", "--drop", "0"}, "--drop"},
        // Judged only once every option is read.
        {{"--pty", "--check", "--drop", "3", "--slow", "3"}, "request 3"},
        {{"--pty", "--check", "--slaves", "1,2", "--drop", "3:1"}, "3"},
        {{"--pty", "--check", "--drop", "0:1"}, "--drop: bad slave address '0'"},
        {{"--pty", "--check", "--", "stray"}, "unexpected operand 'stray'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text());
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.result, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.named), std::string::npos) << parsed.err;
    }
}

TEST(SimCommandLine, DefaultsComeFromTheRows) {
    const Parsed parsed = parse({"--pty"});
    // An accepted line has no exit status. This stops the test if there is one, as the options of
    // a refused line are not worth comparing.
    ASSERT_FALSE(parsed.result) << parsed.err;
    const SimOptions& o = parsed.options;
    EXPECT_TRUE(o.pty);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.slave, 1);
    // Zero rounds can come only from leaving the option out, since "--rounds 0" is refused as a
    // usage error.
    EXPECT_EQ(o.rounds, 0u);
    EXPECT_EQ(o.step_seconds, 5);
    EXPECT_EQ(o.slow_ms, 1500);
    EXPECT_EQ(o.exception_code, 4);
}

TEST(SimCommandLine, TakesTheLineAndTheFaults) {
    // The rounds value is 2^64 - 1, the largest a 64-bit unsigned count holds, so it must be read
    // without going through a narrower or signed type. Giving --drop twice adds to the list
    // instead of replacing it.
    const Parsed parsed = parse({"--device", "/dev/ttyS0", "--baud", "115200", "--parity", "even",
                                 "--slave", "7", "--rounds", "18446744073709551615", "--drop", "2",
                                 "--drop", "5", "--wrong-echo", "7", "--exception-code", "2"});
    ASSERT_FALSE(parsed.result) << parsed.err;
    SimOptions o = parsed.options;
    EXPECT_EQ(o.device, "/dev/ttyS0");
    EXPECT_EQ(o.baud, 115200);
    // The word given on the command line is kept as a single capital letter, "even" as 'E'.
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.slave, 7);
    EXPECT_EQ(o.rounds, 18446744073709551615u);
    EXPECT_EQ(o.exception_code, 2);
    // Entry 0 stands for request 1. The two --drop options give entries 1 and 4, and --wrong-echo
    // 7 gives entry 6. The exception code sets no fault by itself, so the other entries stay none.
    const sim::FaultKind expected[] = {
        sim::FaultKind::none, sim::FaultKind::drop, sim::FaultKind::none,      sim::FaultKind::none,
        sim::FaultKind::drop, sim::FaultKind::none, sim::FaultKind::wrong_echo};
    for (std::uint64_t request = 1; request <= std::size(expected); ++request)
        EXPECT_EQ(o.faults.fault_for(request), expected[request - 1]) << "request " << request;
}

// A line that loses answers at a rate of its own and goes dead on the hour
// for a while, in the scenario's time.
TEST(SimCommandLine, TakesRatesOfTheirOwnAndTheLineDown) {
    // A rate of 1 gives every request a bad CRC unless the dead line takes it first, which makes
    // the switch between the two visible at each edge.
    const Parsed parsed = parse({"--pty", "--bad-crc-rate", "1", "--line-down", "60:10"});
    ASSERT_FALSE(parsed.result) << parsed.err;
    SimOptions o = parsed.options;
    // With 60:10 the line is dead from second 60 through 69 and back at 70. Second 125 is 5
    // seconds into the second dead spell, which starts at 120. Second 0 does not count as the
    // start of one.
    const struct {
        long scenario_seconds;
        sim::FaultKind fault;
    } cases[] = {{0, sim::FaultKind::bad_crc},  {59, sim::FaultKind::bad_crc},
                 {60, sim::FaultKind::drop},    {69, sim::FaultKind::drop},
                 {70, sim::FaultKind::bad_crc}, {125, sim::FaultKind::drop}};
    // Request numbers keep rising by one while the scenario seconds jump, so the two are passed
    // separately.
    std::uint64_t request = 0;
    for (const auto& c : cases)
        EXPECT_EQ(o.faults.fault_for(++request, c.scenario_seconds), c.fault)
            << "at scenario second " << c.scenario_seconds;
}

TEST(SimCommandLine, SlaveOptionsAreCheckedAgainstTheSlavesServed) {
    // Addresses 0 and 248 lie just outside the 1 to 247 that Modbus gives to single slaves, and
    // "1," leaves an empty entry after the comma. In the last row the plain --slow 5 applies to
    // each slave, so slave 2 would have two faults for its request 5.
    const RefusedLine cases[] = {
        {{"--pty", "--slaves", "1,1"}, "twice"},
        {{"--pty", "--slaves", "0,2"}, "'0'"},
        {{"--pty", "--slaves", "1,248"}, "'248'"},
        {{"--pty", "--slaves", "1,"}, "''"},
        {{"--pty", "--slave", "2", "--slaves", "1,2"}, "--slave"},
        {{"--pty", "--slaves", "1,2", "--dead", "3"}, "--dead names slave 3"},
        {{"--pty", "--slaves", "1,2", "--dead-after", "4:10"}, "--dead-after names slave 4"},
        {{"--pty", "--slaves", "1,2", "--dead-after", "2:0"}, "2:0"},
        {{"--pty", "--slaves", "1,2", "--dead-after", "2:x"}, "2:x"},
        {{"--pty", "--slaves", "1,2", "--drop", "3:5"}, "slave 3"},
        {{"--pty", "--drop", "x:5"}, "'x'"},
        {{"--pty", "--slaves", "1,2", "--drop", "2:5", "--slow", "5"}, "request 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text());
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.result, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(c.named), std::string::npos) << parsed.err;
    }
    // The same options are accepted once the slaves they name are served. The list "4:5,7" belongs
    // to slave 4 alone and may stand beside a plain list, because request 2 clashes with neither 5
    // nor 7.
    const Parsed parsed = parse({"--pty", "--slaves", "4,1", "--dead", "1", "--dead-after", "4:40",
                                 "--drop", "4:5,7", "--drop", "2"});
    ASSERT_FALSE(parsed.result) << parsed.err;
    // The slaves keep the order they were given in, 4 before 1, and are not sorted.
    EXPECT_EQ(parsed.options.slaves, (std::vector<int>{4, 1}));
    EXPECT_EQ(parsed.options.dead, (std::vector<int>{1}));
    EXPECT_EQ(parsed.options.dead_after, (std::map<int, std::uint64_t>{{4, 40}}));
}

TEST(SimCommandLine, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        // The flag stands alone, without --pty or --device, so it has to be answered before the
        // parser insists on a line to serve.
        const Parsed parsed = parse({flag});
        EXPECT_EQ(parsed.result, exit_status(ExitCode::ok));
        EXPECT_EQ(parsed.err, "");
        EXPECT_NE(parsed.out.find("vorlan-sim"), std::string::npos) << parsed.out;
    }
}

}  // namespace
