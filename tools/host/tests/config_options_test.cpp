// The configuration's benchHost members as the command line's options,
// parsed in-process: applied, overridden, refused by name.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/common/Argv.h"
#include "tools/common/ExitCode.h"
#include "tools/host/commands/HostCommandLine.h"
#include "tools/host/options/BenchMembers.h"

namespace {

using Parsed = ParsedLine<ParsedCommandLine, HostOptions>;

// The file, then the command line: `poll --config FILE args...`.
struct ConfigLine {
    TempDir dir;
    std::string path = dir.file("site.json");

    Parsed parse(const std::string& json, const std::string& command,
                 const std::vector<std::string>& args) const {
        std::ofstream(path, std::ios::binary) << json;
        std::vector<std::string> line{command, "--config", path};
        line.insert(line.end(), args.begin(), args.end());
        return parse_line("vorlan-host", line, &parse_host_command_line);
    }
};

// Every kind of member, each with a value that differs from its default.
const char* const kSite = R"({
  "serialSetting": {"device": "/dev/ttyS1"},
  "benchHost": {
    "deviceId": 9,
    "device": "/dev/ttyUSB3", "baud": 19200, "parity": "even", "slave": 7, "timeout": 800,
    "rounds": 5, "interval": 0.25, "compact": true, "reconnect": true,
    "history": "/var/lib/vorlan/site.db", "line-lost": 30, "history-dir": "/var/lib/vorlan/rec",
    "trace": true, "stats": "/var/lib/vorlan/stats.json", "stats-every": 3,
    "http": "127.0.0.1:8080", "plugin": "/opt/vorlan.so", "verbose": true,
    "mqtt": "mqtts://broker.site", "mqtt-ca-file": "/etc/vorlan/ca.pem",
    "mqtt-credentials": "/etc/vorlan/mqtt", "mqtt-prefix": "site/a", "mqtt-refresh": 5,
    "mqtt-stats-every": 0, "mqtt-discovery": true, "mqtt-queue-limit": 500,
    "mqtt-retry-max": 30.5
  }
})";

TEST(ConfigOptions, BenchHostMembersFillInWhatTheCommandLineLeavesOut) {
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* device;
        int baud;
        int rounds;
        double interval;
        std::string history;
        bool compact;  // the file's, unless --json (which excludes it) is given
    } cases[] = {
        {"the file alone", {}, "/dev/ttyUSB3", 19200, 5, 0.25, "/var/lib/vorlan/site.db", true},
        {"the command line wins",
         {"--device", "/dev/ttyACM0", "--baud", "9600", "--rounds", "1", "--interval", "2",
          "--history", "here.db", "--json"},
         "/dev/ttyACM0",
         9600,
         1,
         2.0,
         "here.db",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigLine config;
        const Parsed parsed = config.parse(kSite, "poll", c.args);
        ASSERT_EQ(parsed.result.command, &kPollCommand) << parsed.err;
        const HostOptions& o = parsed.options;
        EXPECT_EQ(o.config, config.path);
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.baud, c.baud);
        EXPECT_EQ(o.rounds, c.rounds);
        EXPECT_EQ(o.interval, c.interval);
        EXPECT_EQ(o.history, c.history);
        EXPECT_EQ(o.compact, c.compact);
        EXPECT_EQ(o.json, !c.compact);
        // What the command line never gave comes from the file in both.
        EXPECT_EQ(o.parity, 'E');
        EXPECT_EQ(o.slave, 7);
        EXPECT_EQ(o.timeout_ms, 800);
        EXPECT_TRUE(o.reconnect);
        EXPECT_EQ(o.line_lost_seconds, 30.0);
        EXPECT_EQ(o.history_dir, "/var/lib/vorlan/rec");
        EXPECT_TRUE(o.trace);
        EXPECT_EQ(o.stats, "/var/lib/vorlan/stats.json");
        EXPECT_EQ(o.stats_every, 3);
        EXPECT_EQ(o.http, "127.0.0.1:8080");
        EXPECT_EQ(o.plugin, "/opt/vorlan.so");
        EXPECT_TRUE(o.verbose);
        EXPECT_EQ(o.mqtt.url, "mqtts://broker.site");
        EXPECT_EQ(o.mqtt.ca_file, "/etc/vorlan/ca.pem");
        EXPECT_EQ(o.mqtt.credentials_file, "/etc/vorlan/mqtt");
        EXPECT_EQ(o.mqtt.prefix, "site/a");
        EXPECT_EQ(o.mqtt.refresh_minutes, 5);
        EXPECT_EQ(o.mqtt.statistics_every, 0);
        EXPECT_TRUE(o.mqtt.discovery);
        EXPECT_EQ(o.mqtt.queue_limit, 500);
        EXPECT_EQ(o.mqtt.retry_max_seconds, 30.5);
        EXPECT_FALSE(o.allow_write) << "writes only when asked for";
        EXPECT_FALSE(o.mqtt.allow_write) << "writes only when asked for";
    }
}

// The example a service's file is copied from is one `poll` takes as it is,
// and keeps its store where the service may write.
TEST(ConfigOptions, TheShippedSiteExampleIsAWholeSite) {
    const Parsed parsed = parse_line("vorlan-host", {"poll", "--config", VORLAN_HOST_EXAMPLE_SITE},
                                     &parse_host_command_line);
    ASSERT_EQ(parsed.result.command, &kPollCommand) << parsed.err;
    EXPECT_EQ(parsed.options.history.rfind("/var/lib/vorlan/", 0), 0u) << parsed.options.history;
    EXPECT_TRUE(parsed.options.reconnect);
    EXPECT_FALSE(parsed.options.allow_write);
}

// `simulate` takes what it has an option for and leaves the rest (the
// device, --reconnect) to the commands that do.
TEST(ConfigOptions, ACommandTakesOnlyTheMembersItHasOptionsFor) {
    const ConfigLine config;
    const Parsed parsed = config.parse(
        R"({"benchHost": {"device": "/dev/ttyUSB3", "reconnect": true, "rounds": 4, "sim": "/opt/sim"}})",
        "simulate", {});
    ASSERT_EQ(parsed.result.command, &kSimulateCommand) << parsed.err;
    EXPECT_FALSE(parsed.options.device);
    EXPECT_FALSE(parsed.options.reconnect);
    EXPECT_EQ(parsed.options.rounds, 4);
    EXPECT_EQ(parsed.options.sim, "/opt/sim");
}

TEST(ConfigOptions, WritesToTheControllerAreOnOnlyWhenTheFileSaysTrue) {
    const struct Case {
        const char* bench;
        bool console;
        bool mqtt;
    } cases[] = {
        {R"("allow-write": false, "mqtt-allow-write": false)", false, false},
        {R"("allow-write": true)", true, false},
        {R"("mqtt-allow-write": true)", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        const ConfigLine config;
        const Parsed parsed = config.parse(
            std::string(R"({"benchHost": {"http": "0", "history": "h.db", "mqtt": "mqtt://b", )") +
                c.bench + "}}",
            "poll", {"--device", "/dev/null"});
        ASSERT_EQ(parsed.result.command, &kPollCommand) << parsed.err;
        EXPECT_EQ(parsed.options.allow_write, c.console);
        EXPECT_EQ(parsed.options.mqtt.allow_write, c.mqtt);
    }
}

TEST(ConfigOptions, AMemberOfTheWrongTypeOrOutsideItsRangeIsRefusedByName) {
    const struct Case {
        const char* bench;
        const char* says;  // after "FILE: benchHost."
    } cases[] = {
        {R"("rounds": "2")", "rounds: must be a whole number"},
        {R"("rounds": 2.5)", "rounds: must be a whole number"},
        {R"("rounds": true)", "rounds: must be a whole number"},
        {R"("rounds": 0)", "rounds: Value 0 not in range"},
        {R"("interval": "1")", "interval: must be a number"},
        {R"("interval": -1)", "interval: Value -1 not in range"},
        {R"("interval": 1, "intervalSeconds": 1)", "interval: give it or intervalSeconds"},
        {R"("reconnect": "yes")", "reconnect: must be true or false"},
        {R"("reconnect": 1)", "reconnect: must be true or false"},
        {R"("device": 5)", "device: must be a text"},
        {R"("history": ["h.db"])", "history: must be a text"},
        {R"("parity": "X")", "parity: X is none of N, E, O"},
        {R"("baud": 12345)", "baud: 12345 not in {300,"},
        {R"("slave": 248)", "slave: Value 248 not in range"},
        {R"("http": "127.0.0.1:99999")", "http: "},
        {R"("history": "h.db", "mqtt": "mqtt://b", "mqtt-refresh": 0)", "mqtt-refresh: Value 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        const ConfigLine config;
        const Parsed parsed =
            config.parse(std::string(R"({"benchHost": {)") + c.bench + "}}", "poll", {});
        EXPECT_EQ(parsed.result.command, nullptr);
        EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::usage));
        EXPECT_NE(parsed.err.find(config.path + ": benchHost." + c.says), std::string::npos)
            << parsed.err;
    }
}

// A new option of `poll` is a member of the file too, or the file cannot
// start a site that needs it; only --config stays on the command line.
TEST(ConfigOptions, EveryOptionOfPollIsABenchHostMember) {
    CLI::App app;
    HostOptions options;
    kPollCommand.add_options(app, options);
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) {
            if (name == "help" || name == "config") continue;
            bool member = false;
            for (const BenchMember& row : kBenchOptionMembers) member = member || name == row.name;
            EXPECT_TRUE(member) << "--" << name << " has no benchHost member";
        }
}

}  // namespace
