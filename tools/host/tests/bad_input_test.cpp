// Bad input to vorlan-host: each case ends with status 2 and a message that
// names what is wrong, never with an abort, and leaves no simulator running
// and nothing half-written.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tools/host/options/BenchConfig.h"
#include "tools/host/tests/BenchFixture.h"

namespace {

// The simulator the run named on stderr has gone: the host stopped it.
void expect_simulator_gone(const std::string& err) {
    static const std::regex named(R"(simulator .* \(pid (\d+)\) on )");
    std::smatch m;
    if (!std::regex_search(err, m, named)) return;  // it never started
    const pid_t pid = std::stoi(m[1]);
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "simulator " << pid << " still runs";
}

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Stands for a history store in the test's own directory.
constexpr char kStore[] = "<store>";

TEST(BadInput, EndsWithStatus2AndAMessage) {
    struct Case {
        const char* what;
        std::string config;                // the --config file; empty: none
        std::vector<std::string> options;  // after simulate's own
        int exit_code;
        const char* message;  // on stderr
    };
    const std::string big = "{}" + std::string(kMaxConfigBytes, ' ');
    // clang-format off
    const Case cases[] = {
        {"nested past 1000 levels", "{\"a\": " + nested(1001) + "}", {}, 2, "nested deeper than 64"},
        {"nested 64 levels is fine", "{\"x\": " + nested(63) + "}", {}, 0, "unknown member x"},
        {"b_mode an array", R"({"appSetting": {"b_mode": [3]}})", {}, 2, "appSetting.b_mode"},
        {"b_mode an object", R"({"appSetting": {"b_mode": {}}})", {}, 2, "appSetting.b_mode"},
        {"b_mode past an int", R"({"appSetting": {"b_mode": "99999999999"}})", {}, 2, "appSetting.b_mode"},
        {"NMAlarmID an array in mode 3",
         R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"k": {"NMAlarmID": [1]}}})", {}, 2,
         "thresholdSetting.k.NMAlarmID"},
        {"SignalName an object in mode 3",
         R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"k": {"SignalName": {}}}})", {}, 2,
         "thresholdSetting.k.SignalName"},
        {"a timeout past 64 bits", R"({"serialSetting": {"responseTimeoutMs": 18446744073709551615}})",
         {}, 2, "serialSetting.responseTimeoutMs"},
        {"an interval of 1e13 s", R"({"benchHost": {"intervalSeconds": 1e13}})", {}, 2,
         "benchHost.intervalSeconds"},
        {"a delay for a name of no signal", R"({"benchHost": {"confirm": {"nope": {"set": 1}}}})", {}, 2,
         "benchHost.confirm.nope: no flag or state of that name makes events"},
        {"a delay for a measurement", R"({"benchHost": {"confirm": {"battery_voltage": {"set": 1}}}})",
         {}, 2, "benchHost.confirm.battery_voltage: no flag or state"},
        {"a negative delay", R"({"benchHost": {"confirm": {"电池欠压警告": {"clear": -1}}}})", {}, 2,
         "benchHost.confirm.电池欠压警告.clear must be a number of seconds"},
        {"a delay of neither side", R"({"benchHost": {"confirm": {"mains_failure": {"hold": 3}}}})", {},
         2, "benchHost.confirm.mains_failure.hold: not set or clear"},
        {"a delay that is no object", R"({"benchHost": {"confirm": {"mains_failure": 3}}})", {}, 2,
         "benchHost.confirm.mains_failure must be an object"},
        {"delays that are no object", R"({"benchHost": {"confirm": [1]}})", {}, 2,
         "benchHost.confirm must be an object"},
        {"delays by slug and by signal name are taken",
         R"({"benchHost": {"confirm": {"mains_failure": {"set": 10}, "电池欠压警告": {"clear": 0}}}})",
         {}, 0, "round 1"},
        {"a service interval of no hours", R"({"benchHost": {"service": {"days": 365}}})", {}, 2,
         "benchHost.service.hours must be given"},
        {"an exercise on no day", R"({"benchHost": {"exercise": {"every": "week", "time": "10:00"}}})",
         {}, 2, "benchHost.exercise.day must be a day of the week"},
        {"a service interval and an exercise plan are taken",
         R"({"benchHost": {"service": {"hours": 250, "days": 365},
                           "exercise": {"every": "week", "day": "Tuesday", "time": "10:00", "minutes": 20}}})",
         {}, 0, "round 1"},
        {"service days without hours", "", {"--history", kStore, "--service-days", "30"}, 2,
         "--service-days needs --service-hours"},
        {"an exercise on no day", "", {"--history", kStore, "--exercise-at", "Tusday 10:00"}, 2,
         "is no exercise"},
        {"duty options without a store", "", {"--service-hours", "250"}, 2, "--history"},
        {"duty options are taken", "",
         {"--history", kStore, "--service-hours", "250", "--exercise-at", "daily 10:00 20"}, 0,
         "round 1"},
        {"trailing text", "{} {}", {}, 2, "not JSON"},
        {"a duplicate key", R"({"appSetting": {}, "appSetting": {}})", {}, 2, "Duplicate key"},
        {"larger than 1 MiB", big, {}, 2, "larger than 1048576 bytes"},
        {"an unknown key is named, not fatal", R"({"serailSetting": {}})", {}, 0,
         "unknown member serailSetting"},
        {"a stray operand", "", {"stray"}, 2, "unexpected operand 'stray'"},
        {"a history directory that is a file", "", {"--history-dir", "/dev/null"}, 2, "history: /dev/null"},
        {"scenario time that stands still", "", {"--scenario-time", "--step-seconds", "0"}, 2,
         "--scenario-time needs a --step-seconds above 0"},
        {"rates past 1 together", "", {"--drop-rate", "0.6", "--bad-crc-rate", "0.6"}, 2,
         "add up to more than 1"},
        {"a line down no shorter than its period", "", {"--line-down", "60:60"}, 2, "--line-down"},
        // The simulator's options, judged by the simulator in its own words.
        {"a fault list from 0", "", {"--drop", "0"}, 2, "--drop"},
        {"an empty request number", "", {"--bad-crc", "2,,3"}, 2, "--bad-crc"},
        {"a negative seed", "", {"--seed", "-1"}, 2, "--seed"},
        {"a fault rate past 1", "", {"--fault-rate", "1.5"}, 2, "--fault-rate"},
        {"a device beside the pty", "", {"--device", "/dev/null"}, 2, "--device"},
        {"a misspelt simulator option", "", {"--interval=1", "--step-second", "5"}, 2,
         "unknown option --step-second; did you mean --step-seconds?"},
        {"a fault list for slave 0", "", {"--drop", "0:5"}, 2, "--drop"},
        {"a fault list for slave x", "", {"--drop", "x:5"}, 2, "--drop"},
        {"a fault list for a slave, empty", "", {"--drop", "2:"}, 2, "--drop"},
        {"a fault list for a slave, cut short", "", {"--drop", "2:5,"}, 2, "--drop"},
        {"a fault list for a slave not served", "", {"--drop", "2:5"}, 2, "slave 2, which is not served"},
        {"a fault list for a slave served", "", {"--slaves", "1,2", "--drop", "2:99"}, 0, "round 1"},
        {"a simulator option after --", "", {"--", "--exception-code", "0"}, 2, "--exception-code"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> args{"simulate",
                                      "--rounds",
                                      "1",
                                      "--timeout",
                                      std::to_string(kTestTimeout.count()),
                                      "--sim",
                                      VORLAN_SIM_PATH,
                                      "--plugin",
                                      VORLAN_PLUGIN_PATH};
        if (!c.config.empty()) {
            std::ofstream(dir.file("config.json"), std::ios::binary) << c.config;
            args.insert(args.end(), {"--config", dir.file("config.json")});
        }
        for (const std::string& option : c.options)
            args.push_back(option == kStore ? dir.file("h.db") : option);
        const HostRun run = run_host(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        expect_simulator_gone(run.err);
    }
}

TEST(BadInput, AConfigurationThatIsADirectoryIsNamed) {
    TempDir dir;
    const HostRun run = run_host(
        {"poll", "--device", "/dev/null", "--config", dir.path(), "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(dir.path() + ": not a regular file"), std::string::npos) << run.err;
}

}  // namespace
