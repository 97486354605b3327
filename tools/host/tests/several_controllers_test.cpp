// Several controllers on one line as the command line and the configuration
// file give them, parsed in-process: the addresses polled, what each
// controller's driver is given, and what is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/common/Argv.h"
#include "tools/common/ExitCode.h"
#include "tools/host/commands/HostCommandLine.h"
#include "tools/host/options/BenchConfig.h"
#include "tools/host/views/CompactLine.h"
#include "tools/host/views/StatsReport.h"
#include "tools/line/RequestStats.h"

using line::LineAnswer;
using line::LineFault;
using line::LineRequest;
using line::RequestStats;
using line::RoundEnd;
using line::RoundReport;

namespace {

using Parsed = ParsedLine<ParsedCommandLine, HostOptions>;

// Runs the host's own parser in-process, so a case can look at the options, the exit status and
// the error text without starting a child. A refused command line leaves `result.command` null,
// and the tests below go by that.
Parsed parse(const std::vector<std::string>& args) {
    return parse_line("vorlan-host", args, &parse_host_command_line);
}

TEST(SeveralControllers, SlaveListsAreReadAndBadOnesRefused) {
    const struct Case {
        const char* list;
        // An empty list doubles as the mark of a refusal, so a case that is to be taken must name
        // at least one slave. `says` is read for refused cases only.
        std::vector<int> slaves;  // none: refused
        const char* says;
    } cases[] = {
        {"1,2,4", {1, 2, 4}, ""},
        {"247,1", {247, 1}, ""},
        {"3", {3}, ""},
        {"1,,2", {}, "'' is no slave address"},
        {"1,", {}, "give slave addresses as 1,2,4"},
        {"0", {}, "Value 0 not in range 1 to 247"},
        {"1,248", {}, "Value 248 not in range 1 to 247"},
        {"2,x", {}, "'x' is no slave address"},
        {"+2", {}, "'+2' is no slave address"},
        {"4,2,4", {}, "slave 4 is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const Parsed parsed = parse({"poll", "--device", "/dev/null", "--slave", c.list});
        // A refusal has to end with the usage status and quote the piece at fault: for "1,,2" that
        // is the empty text between the commas. The `continue` keeps the checks on taken options
        // away from a refused line.
        if (c.slaves.empty()) {
            EXPECT_EQ(parsed.result.exit_status, exit_status(ExitCode::usage));
            EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
            continue;
        }
        ASSERT_NE(parsed.result.command, nullptr) << parsed.err;
        // Vectors compare in order, so "247,1" must come out as 247 then 1, neither sorted nor
        // regrouped.
        EXPECT_EQ(parsed.options.slaves, c.slaves);
        // One address is the line's own, as --slave always gave it.
        EXPECT_EQ(parsed.options.slave.has_value(), c.slaves.size() == 1);
    }
}

// `--line-lost` is refused alone and with a single slave, and taken once there are two slaves or
// an `--http` port. `--lost-after-rounds` is tried with two slaves only.
TEST(SeveralControllers, TheLineLossRuleNeedsSomethingThatUsesIt) {
    const struct Case {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{"--line-lost", "3"}, false},
        {{"--line-lost", "3", "--slave", "2"}, false},
        {{"--line-lost", "3", "--slave", "1,2"}, true},
        {{"--slave", "1,2", "--lost-after-rounds", "4"}, true},
        {{"--line-lost", "3", "--http", "0"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"poll", "--device", "/dev/null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Only the last argument is traced. It tells the cases apart because their last arguments
        // differ: 3, 2, "1,2", 4 and 0. A new case should keep that so.
        SCOPED_TRACE(args.back());
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.result.command != nullptr, c.taken) << parsed.err;
    }
}

struct ConfigFile {
    TempDir dir;
    // Initialised from `dir`, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    std::string path = dir.file("site.json");

    bool load(const std::string& json, BenchConfig& config, std::string& error) const {
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the loader opens it. Opening truncates, so a second
        // load() on the same object replaces the first text.
        std::ofstream(path, std::ios::binary) << json;
        return load_bench_config(path, config, error);
    }
};

// Controller 2 replaces one section, controller 4 empties another, and 7 is not in the file at
// all. Together they show which members come from the file's top level and which from the
// controller's own entry.
TEST(SeveralControllers, EachDriverGetsTheFileWithItsControllersOwnMembers) {
    const ConfigFile file;
    BenchConfig config;
    std::string error;
    ASSERT_TRUE(file.load(R"({
      "serialSetting": {"baud": 19200},
      "appSetting": {"b_mode": 1},
      "thresholdSetting": {"a": {"SignalName": "x", "NMAlarmID": "1", "ID": 1, "SignalNumber": 1}},
      "controllers": {
        "2": {"appSetting": {"b_mode": 4}, "deviceId": 12, "colour": "red"},
        "4": {"thresholdSetting": {}}
      }
    })",
                          config, error))
        << error;
    // An unknown member is a warning under its dotted path and the load still succeeds. The
    // comparison is with the whole list, so `deviceId` beside it must raise none.
    EXPECT_EQ(config.warnings, std::vector<std::string>{"controllers.2.colour"});

    const Json::Value two = config.document_of(2);
    EXPECT_EQ(two["appSetting"]["b_mode"].asInt(), 4);
    EXPECT_TRUE(two["thresholdSetting"].isMember("a")) << "the file's, not replaced";
    EXPECT_EQ(two["serialSetting"]["baud"].asInt(), 19200);
    // The `controllers` member itself is taken out, so a driver's document does not carry the
    // entries of the other controllers.
    EXPECT_FALSE(two.isMember("controllers"));

    const Json::Value four = config.document_of(4);
    EXPECT_EQ(four["appSetting"]["b_mode"].asInt(), 1);
    // An empty section counts as given: it replaces the file's thresholds and leaves none. Merging
    // member by member would have kept "a" here.
    EXPECT_TRUE(four["thresholdSetting"].getMemberNames().empty());

    // An address without an entry gets the file's common members, again without `controllers`.
    const Json::Value other = config.document_of(7);
    EXPECT_EQ(other["appSetting"]["b_mode"].asInt(), 1);
    EXPECT_FALSE(other.isMember("controllers"));

    // Records of several controllers differ by their ids unless the file says otherwise.
    EXPECT_EQ(config.device_id_of(2, true), 12u);
    // Controller 4 has no `deviceId` of its own: with `true` its address, 4, stands in, with
    // `false` the id is 1. Controller 2 above has its own, 12, which wins over its address.
    EXPECT_EQ(config.device_id_of(4, true), 4u);
    EXPECT_EQ(config.device_id_of(4, false), 1u);
    BenchConfig with_id;
    ASSERT_TRUE(
        file.load(R"({"benchHost": {"deviceId": 9}, "controllers": {"4": {}}})", with_id, error))
        << error;
    // An id given for the whole host comes before the address: 9, not 4, even with `true`.
    EXPECT_EQ(with_id.device_id_of(4, true), 9u);
}

// Each message gives the dotted path down to the member at fault. "02" is refused though it reads
// as 2, since otherwise "2" and "02" could both name one controller. The text "99999999999" is all
// digits but too large for a 32-bit integer.
TEST(SeveralControllers, WhatAControllerMayNotHoldIsRefusedByName) {
    const struct Case {
        const char* controllers;
        const char* says;
    } cases[] = {
        {R"([])", "controllers must be an object keyed by slave address"},
        {R"({"0": {}})", "controllers.0: not a slave address from 1 to 247"},
        {R"({"248": {}})", "controllers.248: not a slave address"},
        {R"({"02": {}})", "controllers.02: not a slave address"},
        {R"({"two": {}})", "controllers.two: not a slave address"},
        {R"({"2": 5})", "controllers.2 must be an object"},
        {R"({"2": {"serialSetting": {"baud": 9600}}})",
         "controllers.2.serialSetting: one line and one host for every controller"},
        {R"({"2": {"benchHost": {}}})", "controllers.2.benchHost: one line and one host"},
        {R"({"2": {"deviceId": -1}})", "controllers.2.deviceId must be a whole number"},
        {R"({"2": {"appSetting": {"b_mode": "99999999999"}}})",
         "controllers.2.appSetting.b_mode must be a whole number"},
        {R"({"2": {"thresholdSetting": {"a": {"ID": []}}}})",
         "controllers.2.thresholdSetting.a.ID must be a text or a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controllers);
        const ConfigFile file;
        BenchConfig config;
        std::string error;
        // A case holds just the value of `controllers`; the rest of the document is put round it
        // here.
        EXPECT_FALSE(
            file.load(std::string(R"({"controllers": )") + c.controllers + "}", config, error));
        // The message must carry the file's path directly before the text. It may go on after it,
        // which is why some cases give only its beginning.
        EXPECT_NE(error.find(file.path + ": " + c.says), std::string::npos) << error;
    }
}

TEST(SeveralControllers, TheCompactLineNamesItsSlaveAndOneAloneNone) {
    RoundReport round;
    round.number = 3;
    round.end = RoundEnd::completed;
    round.duration = std::chrono::microseconds(552400);
    round.requests = 22;
    // Slave 0 stands for a controller alone on its line, whose rounds are printed without an
    // address.
    for (const int slave : {0, 2}) {
        SCOPED_TRACE(slave);
        round.slave = slave;
        const std::string head = slave == 0 ? "round 3: " : "slave 2: round 3: ";
        const Json::Value none(Json::objectValue);
        // rfind() from position 0 is a test for a prefix, so what follows the error count is left
        // open. The 552400 microseconds set above must print as 552.4 ms.
        EXPECT_EQ(compact_line(round, none).rfind(head + "552.4 ms, 0 errors", 0), 0u)
            << compact_line(round, none);
    }
}

TEST(SeveralControllers, StatisticsAreATableAndADocumentPerController) {
    // One set of statistics stays empty and the other gets a single timeout, so a mix-up of the
    // two controllers shows in the counts.
    RequestStats quiet, failing;
    LineAnswer timeout;
    timeout.fault = LineFault::timeout;
    failing.record({LineRequest::Kind::read_bits, 0, 8, {}}, timeout,
                   std::chrono::microseconds(500000));
    const std::vector<SlaveStats> both{{1, quiet.snapshot()}, {4, failing.snapshot()}};

    const std::string table = stats_table(both);
    const auto second = table.find("slave 4:\nrequest");
    EXPECT_EQ(table.rfind("slave 1:\nrequest", 0), 0u) << table;
    // Has to stop the test here: with npos, adding the 9 characters of the heading would wrap
    // round to 8 and the comparison below would cut the table at a meaningless place.
    ASSERT_NE(second, std::string::npos) << table;
    // What follows the second heading must equal the plain table exactly, so a controller's part
    // is the single table under one more line.
    EXPECT_EQ(table.substr(second + std::string("slave 4:\n").size()),
              stats_table(failing.snapshot()));

    const Json::Value doc = stats_json(both);
    // The size is settled before the entries are indexed. They keep the order of `both`, slave 1
    // and then slave 4.
    ASSERT_EQ(doc["controllers"].size(), 2u);
    EXPECT_EQ(doc["controllers"][0]["slave"].asInt(), 1);
    EXPECT_EQ(doc["controllers"][1]["slave"].asInt(), 4);
    EXPECT_EQ(doc["controllers"][0]["requests"][0]["timeouts"].asInt(), 0);
    EXPECT_EQ(doc["controllers"][1]["requests"][0]["timeouts"].asInt(), 1);
    // One controller alone: the document and the table as they always were.
    EXPECT_EQ(stats_json(std::vector<SlaveStats>{{0, failing.snapshot()}}),
              stats_json(failing.snapshot()));
    EXPECT_EQ(stats_table(std::vector<SlaveStats>{{0, failing.snapshot()}}),
              stats_table(failing.snapshot()));
}

}  // namespace
