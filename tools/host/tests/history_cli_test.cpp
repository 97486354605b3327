// vorlan-host with a history store, as a user runs it: what a run stores and
// prints, the history commands, and the store under kill -9 and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/Namespaced.h"
#include "tests/support/OutputTargets.h"
#include "tests/support/ReportFile.h"
#include "tests/support/SqliteProbe.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZoneGuard.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/PipedChild.h"
#include "tools/history/DutyLog.h"
#include "tools/history/HistoryStore.h"
#include "tools/host/tests/BenchFixture.h"
#include "vorlan/signal_names.h"

namespace {

// The lines of standard error that tell an event: they begin with its time.
std::vector<std::string> event_lines(const std::string& err) {
    static const std::regex dated(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}.*)");
    std::vector<std::string> events;
    for (const std::string& line : lines_of(err))
        if (std::regex_match(line, dated)) events.push_back(line);
    return events;
}

std::string timeout() { return std::to_string(kTestTimeout.count()); }

// Everything a store holds of one kind, read by the store's own code.
template <class Row>
std::vector<Row> read_all(const std::string& path,
                          StoreResult (HistoryStore::*read)(const TimeRange&,
                                                            const std::function<bool(const Row&)>&)
                              const) {
    HistoryStore store;
    std::vector<Row> all;
    const StoreResult opened = store.open(path, HistoryStore::Mode::read);
    EXPECT_TRUE(opened.ok()) << opened.message;
    if (!opened.ok()) return all;
    const StoreResult r = (store.*read)({}, [&](const Row& row) {
        all.push_back(row);
        return true;
    });
    EXPECT_TRUE(r.ok()) << r.message;
    return all;
}

std::vector<HistoryRow> rows_of(const std::string& path) {
    return read_all<HistoryRow>(path, &HistoryStore::read_records);
}

std::vector<HistoryEvent> events_of(const std::string& path) {
    return read_all<HistoryEvent>(path, &HistoryStore::read_events);
}

// One cycle of the simulator's default scenario at five seconds a round: the
// round whose record shows each event, as worked out from the scenario's
// table of phases (mains fail at 30 s, the engine turns from 55 s, the
// mains return at 155 s, the engine stops by 230 s).
struct ExpectedEvent {
    int round;
    EventKind kind;
    const char* signal;
    const char* from_text;
    const char* to_text;
};

constexpr int kScenarioRounds = 47;
constexpr int kScenarioStep = 5;

// clang-format off
const ExpectedEvent kScenarioEvents[] = {
    {7,  EventKind::alarm_cleared,    "市电带载",       "", ""},
    {7,  EventKind::mains_failure,    "市电故障",       "", ""},
    {9,  EventKind::controller_state, "控制器运行状态", "待机", "预热"},
    {10, EventKind::controller_state, "控制器运行状态", "预热", "燃油输出"},
    {11, EventKind::alarm_set,        "公共报警",       "", ""},
    {11, EventKind::alarm_set,        "公共警告报警",   "", ""},
    {11, EventKind::alarm_set,        "电池欠压警告",   "", ""},
    {11, EventKind::controller_state, "控制器运行状态", "燃油输出", "起动"},
    {12, EventKind::alarm_cleared,    "公共报警",       "", ""},
    {12, EventKind::alarm_cleared,    "公共警告报警",   "", ""},
    {12, EventKind::alarm_cleared,    "电池欠压警告",   "", ""},
    {12, EventKind::generator_start,  "机组运行",       "", ""},
    {12, EventKind::controller_state, "控制器运行状态", "起动", "安全延时"},
    {14, EventKind::controller_state, "控制器运行状态", "安全延时", "开机怠速"},
    {16, EventKind::controller_state, "控制器运行状态", "开机怠速", "高速暖机"},
    {19, EventKind::controller_state, "控制器运行状态", "高速暖机", "等待帯载"},
    {19, EventKind::ats_state,        "ATS运行状态",    "市电合闸", "转换间隔"},
    {20, EventKind::alarm_set,        "发电带载",       "", ""},
    {20, EventKind::controller_state, "控制器运行状态", "等待帯载", "正常运行"},
    {20, EventKind::ats_state,        "ATS运行状态",    "转换间隔", "发电合闸"},
    {32, EventKind::mains_return,     "市电故障",       "", ""},
    {38, EventKind::alarm_cleared,    "发电带载",       "", ""},
    {38, EventKind::ats_state,        "ATS运行状态",    "发电合闸", "转换间隔"},
    {39, EventKind::alarm_set,        "市电带载",       "", ""},
    {39, EventKind::controller_state, "控制器运行状态", "正常运行", "高速散热"},
    {39, EventKind::ats_state,        "ATS运行状态",    "转换间隔", "市电合闸"},
    {43, EventKind::controller_state, "控制器运行状态", "高速散热", "停机怠速"},
    {45, EventKind::controller_state, "控制器运行状态", "停机怠速", "等待停稳"},
    {47, EventKind::generator_stop,   "机组运行",       "", ""},
    {47, EventKind::controller_state, "控制器运行状态", "等待停稳", "待机"},
};
// clang-format on

// A run of the default scenario into `store`, `interval_ms` between rounds.
HostRun run_scenario(const std::string& store, int interval_ms) {
    return run_host({"simulate", "--rounds", std::to_string(kScenarioRounds), "--interval",
                     std::to_string(interval_ms / 1000.0), "--step-seconds",
                     std::to_string(kScenarioStep), "--timeout", timeout(), "--plugin",
                     VORLAN_PLUGIN_PATH, "--history", store, "--no-confirm"});
}

TEST(HistoryHost, TheDefaultScenarioGivesItsEventsWithTheirLengths) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    constexpr int kIntervalMs = 20;
    const HostRun run = run_scenario(store, kIntervalMs);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::vector<HistoryRow> rows = rows_of(store);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kScenarioRounds));
    std::map<std::int64_t, std::int64_t> round_saved_at;
    for (const HistoryRow& row : rows) {
        EXPECT_EQ(row.round, &row - rows.data() + 1);
        ASSERT_TRUE(row.line) << "round " << row.round << " has no line figures";
        EXPECT_EQ(row.line->requests, 22) << "round " << row.round;
        EXPECT_EQ(row.line->errors, 0) << "round " << row.round;
        EXPECT_GT(row.line->round_ms, 0) << "round " << row.round;
        round_saved_at[row.round] = row.saved_ms;
    }

    const std::vector<HistoryEvent> events = events_of(store);
    ASSERT_EQ(events.size(), std::size(kScenarioEvents)) << run.err;
    std::map<EventKind, const HistoryEvent*> seen;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const HistoryEvent& got = events[i];
        const ExpectedEvent& want = kScenarioEvents[i];
        SCOPED_TRACE("event " + std::to_string(i) + ": " + event_line(got, Zone::utc));
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.signal, want.signal);
        EXPECT_EQ(got.from_text, want.from_text);
        EXPECT_EQ(got.to_text, want.to_text);
        EXPECT_EQ(got.at_ms, round_saved_at[want.round]) << "not dated by round " << want.round;
        seen[got.kind] = &got;
    }
    // An outage and a run last from the record that began them to the one that
    // ended them: at least the pauses between, and what the save times show.
    const struct {
        EventKind begin, end;
        int rounds;
    } spans[] = {{EventKind::mains_failure, EventKind::mains_return, 32 - 7},
                 {EventKind::generator_start, EventKind::generator_stop, 47 - 12}};
    for (const auto& span : spans) {
        ASSERT_TRUE(seen[span.begin] && seen[span.end]);
        const HistoryEvent& end = *seen[span.end];
        SCOPED_TRACE(event_line(end, Zone::utc));
        ASSERT_TRUE(end.length_ms);
        EXPECT_GE(*end.length_ms, span.rounds * kIntervalMs);
        EXPECT_NEAR(static_cast<double>(*end.length_ms),
                    static_cast<double>(end.at_ms - seen[span.begin]->at_ms), 5.0);
    }
    // 35 rounds of five scenario seconds, the counter advancing from the
    // second after the start; 90 s at 76 kW on load: one kWh on the counter.
    EXPECT_EQ(seen[EventKind::generator_stop]->run_counted_s, 170);
    EXPECT_EQ(seen[EventKind::generator_stop]->energy_counted, 1);

    // What the run printed as it went is what the store lists.
    const HostRun listed = run_host({"history", "events", store});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(event_lines(run.err), lines_of(listed.out));
}

// Dated in scenario time, a fast run confirms what a slow one would: at a
// scenario minute a round, the mains' five-second delay is met by the next
// round, however little time went by. A round whose first read is lost and
// asked again shows the moment it missed, so the dates stay in step.
TEST(HistoryHost, InScenarioTimeTheDelaysCountScenarioSeconds) {
    constexpr int kRounds = 6;
    constexpr std::int64_t kStepMs = 60'000;
    const struct {
        const char* name;
        std::vector<std::string> faults;
    } runs[] = {
        {"a clean line", {}},
        // Request 23 opens round 2; 30 is within it.
        {"lost answers asked again", {"--retries", "1", "--drop", "23", "--bad-crc", "30"}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string store = dir.file("h.db");
        std::vector<std::string> args = {"simulate",
                                         "--rounds",
                                         std::to_string(kRounds),
                                         "--interval",
                                         "0",
                                         "--step-seconds",
                                         "60",
                                         "--scenario-time",
                                         "--timeout",
                                         timeout(),
                                         "--plugin",
                                         VORLAN_PLUGIN_PATH,
                                         "--history",
                                         store};
        args.insert(args.end(), r.faults.begin(), r.faults.end());
        const HostRun run = run_host(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;

        const std::vector<HistoryRow> rows = rows_of(store);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRounds)) << run.err;
        std::map<std::int64_t, std::int64_t> saved_at;
        for (const HistoryRow& row : rows) {
            EXPECT_EQ(row.saved_ms - rows[0].saved_ms, (row.round - 1) * kStepMs)
                << "round " << row.round;
            saved_at[row.round] = row.saved_ms;
        }
        // The mains fail from scenario second 30 and are back at 155: seen
        // by the rounds at 60 and 180 s, confirmed a round later each.
        const struct {
            EventKind kind;
            int began, confirmed;
        } expected[] = {{EventKind::mains_failure, 2, 3}, {EventKind::mains_return, 4, 5}};
        const std::vector<HistoryEvent> events = events_of(store);
        for (const auto& e : expected) {
            SCOPED_TRACE(event_kind_name(e.kind));
            const auto it =
                std::find_if(events.begin(), events.end(),
                             [&](const HistoryEvent& got) { return got.kind == e.kind; });
            ASSERT_NE(it, events.end()) << run.err;
            EXPECT_EQ(it->at_ms, saved_at[e.began]);
            EXPECT_EQ(it->confirmed_ms, saved_at[e.confirmed]);
        }
    }
}

TEST(HistoryHost, ALineThatStopsAnsweringIsLostAndRestored) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    // Rounds 2-4 lose their first request, not asked again: three rounds of
    // at least a response timeout each without a completed one, past the one
    // second given.
    const HostRun run = run_host({"simulate", "--rounds", "6", "--interval", "0", "--timeout",
                                  timeout(), "--retries", "0", "--drop", "23,24,25", "--plugin",
                                  VORLAN_PLUGIN_PATH, "--history", store, "--line-lost", "1"});
    EXPECT_EQ(run.exit_code, 1) << run.err;

    std::vector<HistoryEvent> line_events;
    for (const HistoryEvent& event : events_of(store))
        if (event.kind == EventKind::line_lost || event.kind == EventKind::line_restored)
            line_events.push_back(event);
    ASSERT_EQ(line_events.size(), 2u) << run.err;
    EXPECT_EQ(line_events[0].kind, EventKind::line_lost);
    EXPECT_EQ(line_events[1].kind, EventKind::line_restored);
    ASSERT_TRUE(line_events[0].length_ms && line_events[1].length_ms);
    EXPECT_GE(*line_events[0].length_ms, 1000);
    EXPECT_GE(*line_events[1].length_ms, 3 * kTestTimeout.count());
    // The loss is told while the line still fails, not when it is back.
    const std::string err = run.err;
    const std::size_t lost = err.find("line lost");
    ASSERT_NE(lost, std::string::npos) << err;
    EXPECT_LT(lost, err.find("round 4: not completed")) << err;

    // Only completed rounds saved a record, each with its round's figures.
    const std::vector<HistoryRow> rows = rows_of(store);
    std::vector<std::int64_t> rounds;
    for (const HistoryRow& row : rows) {
        rounds.push_back(row.round);
        ASSERT_TRUE(row.line);
        EXPECT_EQ(row.line->requests, 22);
        EXPECT_EQ(row.line->errors, 0);
    }
    EXPECT_EQ(rounds, (std::vector<std::int64_t>{1, 5, 6}));
}

// A store that a run of the default scenario filled (no pause between rounds),
// and the save times that take rounds 10 up to 20 out of it, in UTC.
class HistoryHostRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run_scenario(store, 0).exit_code, 0);
        rows = rows_of(store);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kScenarioRounds));
        from = iso8601(rows[9].saved_ms, Zone::utc);
        to = iso8601(rows[19].saved_ms, Zone::utc);
    }

    TempDir dir;
    const std::string store = dir.file("h.db");
    std::vector<HistoryRow> rows;
    std::string from, to;
};

TEST_F(HistoryHostRun, RecordsGoOutAsRecFilesAndComeBackTheSame) {
    const std::string copy = dir.file("copy.db");

    const HostRun out = run_host({"history", "export", store, "--rec", dir.file("recs")});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const HostRun in = run_host({"history", "import", copy, dir.file("recs"), "--no-confirm"});
    ASSERT_EQ(in.exit_code, 0) << in.err;
    EXPECT_NE(in.err.find("47 records added, 0 stored already, 0 files skipped; " +
                          std::to_string(std::size(kScenarioEvents)) + " events derived"),
              std::string::npos)
        << in.err;

    const std::vector<HistoryRow>& original = rows;
    const std::vector<HistoryRow> back = rows_of(copy);
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(back[i].saved_ms, original[i].saved_ms);
        EXPECT_EQ(back[i].round, original[i].round);
        EXPECT_EQ(std::memcmp(&back[i].record, &original[i].record, sizeof(Vorlan_Data_t)), 0);
    }

    // The imported day has the events the run stored. Lengths were measured
    // on the monotonic clock while it ran, and on the save times when read
    // back: the two may part by a millisecond or so.
    const auto events_listed = [&](const std::string& db) {
        const HostRun listed = run_host({"history", "events", db, "--jsonl"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        std::vector<Json::Value> events;
        for (const std::string& line : lines_of(listed.out)) events.push_back(json_of(line));
        return events;
    };
    const std::vector<Json::Value> stored = events_listed(store);
    const std::vector<Json::Value> derived = events_listed(copy);
    ASSERT_EQ(stored.size(), std::size(kScenarioEvents));
    ASSERT_EQ(derived.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        Json::Value want = stored[i], got = derived[i];
        SCOPED_TRACE("event " + std::to_string(i) + ": " + want.toStyledString());
        ASSERT_EQ(want.isMember("length_ms"), got.isMember("length_ms"));
        if (want.isMember("length_ms")) {
            EXPECT_NEAR(want["length_ms"].asDouble(), got["length_ms"].asDouble(), 5.0);
            want.removeMember("length_ms");
            got.removeMember("length_ms");
        }
        EXPECT_EQ(got, want);
    }

    // An import run again adds nothing; a stray file is named and skipped.
    std::ofstream(dir.file("recs/notes.txt")) << "x";
    const HostRun again = run_host({"history", "import", copy, dir.file("recs")});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find(dir.file("recs/notes.txt") + ": skipped"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("0 records added, 47 stored already, 1 files skipped; 0 events"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(rows_of(copy).size(), original.size());
    EXPECT_EQ(events_listed(copy).size(), stored.size());
}

TEST_F(HistoryHostRun, ExportsTheRangeAskedForInTheFormatAskedFor) {
    std::ofstream(dir.file("other.db")) << "not a store";

    const struct Case {
        std::vector<std::string> args;
        int status;
        std::size_t lines;   // of standard output, when the status is 0
        std::string begins;  // the output's first bytes, or the message on stderr
        const char* command = "export";
    } cases[] = {
        {{"--csv"}, 0, 1 + 47, "time,round,"},
        {{"--csv", "--bom"}, 0, 1 + 47, "\xEF\xBB\xBFtime,round,"},
        {{"--csv", "--from", from, "--to", to}, 0, 1 + 10, "time,round,"},
        {{"--jsonl", "--from", from}, 0, 47 - 9, "{"},
        {{"--jsonl", "--to", to}, 0, 19, "{"},
        {{"--jsonl", "--from", "yesterday"}, 2, 0, "'yesterday' is no time"},
        {{"--jsonl", "--from", "2024-02-30"}, 2, 0, "'2024-02-30' is no day of the calendar"},
        {{"--csv", "--from", to, "--to", from}, 2, 0, "from " + to + " is later than to " + from},
        {{"--from", to, "--to", from}, 2, 0, "is later than", "events"},
        {{"--csv", "--jsonl"}, 2, 0, ""},
        {{}, 2, 0, ""},
        {{"--jsonl", "--bom"}, 2, 0, "--bom requires --csv"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"history", c.command, store};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(args);
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(c.command + shown);
        ASSERT_EQ(run.exit_code, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.begins), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            continue;
        }
        EXPECT_EQ(lines_of(run.out).size(), c.lines);
        EXPECT_EQ(run.out.compare(0, c.begins.size(), c.begins), 0) << run.out.substr(0, 80);
    }

    // Each JSON line is the snapshot of its record, stamped with the record's own time.
    const HostRun jsonl = run_host({"history", "export", store, "--jsonl"});
    const auto lines = lines_of(jsonl.out);
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ttime_t& t = rows[i].record.update_time;
        const std::string stamp = std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
                                  std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
                                  std::to_string(t.minute) + ":" + std::to_string(t.second);
        EXPECT_EQ(json_of(lines[i])[signal_name::update_time].asString(), stamp) << lines[i];
    }

    // Stores that cannot be read are named.
    const struct {
        std::string path;
        std::string why;
    } unreadable[] = {{dir.file("missing.db"), "not found"},
                      {dir.file("other.db"), "not a history store"}};
    for (const auto& u : unreadable) {
        const HostRun run = run_host({"history", "events", u.path});
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_NE(run.err.find(u.path + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(u.why), std::string::npos) << run.err;
    }
}

TEST_F(HistoryHostRun, AReportDrawsTheRangeAskedForIntoOneFile) {
    // The events of the scenario's table in rounds [first, end).
    const auto events_in = [](int first, int end) {
        unsigned n = 0;
        for (const ExpectedEvent& e : kScenarioEvents) n += e.round >= first && e.round < end;
        return n;
    };
    const struct Case {
        std::vector<std::string> range;
        unsigned records, events;
    } cases[] = {
        {{}, kScenarioRounds, events_in(1, kScenarioRounds + 1)},
        {{"--from", from, "--to", to}, 10, events_in(10, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.empty() ? "all" : from + " to " + to);
        const std::string page = dir.file("report.html");
        std::vector<std::string> args{"report", store, "-o", page};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const HostRun run = run_host(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find(page + ": " + std::to_string(c.records) + " records, " +
                               std::to_string(c.events) + " events"),
                  std::string::npos)
            << run.err;
        ReportFile report;
        std::string error;
        ASSERT_TRUE(read_report_file(page, report, error)) << error;
        EXPECT_EQ(report.data["meta"]["records"].asUInt(), c.records);
        EXPECT_EQ(report.data["meta"]["events"]["count"].asUInt(), c.events);
        // Everything inline: nothing for the browser to fetch.
        EXPECT_EQ(report.html.find("<script src="), std::string::npos);
        EXPECT_EQ(report.html.find("<link"), std::string::npos);
    }

    // A store that is not there leaves no page, not even part of one.
    const HostRun missing = run_host({"report", dir.file("none.db"), "-o", dir.file("none.html")});
    EXPECT_EQ(missing.exit_code, 3) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.html")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.html.part")));
    EXPECT_EQ(run_host({"report", store}).exit_code, 2);
}

// Every command that writes a file, over every kind of path it may be given:
// -o of export, events and report, and --stats of a run.
TEST_F(HistoryHostRun, EachOutputIsWrittenAsWhatItsPathNames) {
    const HostRun csv = run_host({"history", "export", store, "--csv"});
    const HostRun listed = run_host({"history", "events", store});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const struct Writer {
        const char* what;
        std::function<std::vector<std::string>(const std::string&)> args;
        std::string exactly;   // what the target holds afterwards, when known whole
        std::string contains;  // or some of it (the report's time, a run's figures vary)
        std::string says;      // the beginning of the line that refuses a directory
    } writers[] = {
        {"history export -o",
         [&](const std::string& t) {
             return std::vector<std::string>{"history", "export", store, "--csv", "-o", t};
         },
         csv.out, "", "vorlan-host history: "},
        {"history events -o",
         [&](const std::string& t) {
             return std::vector<std::string>{"history", "events", store, "-o", t};
         },
         listed.out, "", "vorlan-host history: "},
        {"report -o",
         [&](const std::string& t) {
             return std::vector<std::string>{"report", store, "-o", t};
         },
         "", "</html>", "vorlan-host report: "},
        {"simulate --stats",
         [&](const std::string& t) {
             return std::vector<std::string>{"simulate",   "--rounds", "2",
                                             "--interval", "0",        "--timeout",
                                             timeout(),    "--plugin", VORLAN_PLUGIN_PATH,
                                             "--stats",    t};
         },
         "", "\"rounds\"", "statistics: "},
    };
    for (const Writer& w : writers) {
        for (const TargetCase& c : kTargetCases) {
            SCOPED_TRACE(std::string(w.what) + " " + c.name);
            TempDir target_dir;
            OutputTarget target(c.kind, target_dir.path());
            if (!target.skipped().empty()) {
                std::cout << "[  SKIPPED ] " << w.what << " " << c.name << ": " << target.skipped()
                          << "\n";
                continue;
            }
            target.start_reading();
            const HostRun run = run_host(w.args(target.argument()));
            const std::string got = target.received(run.out);
            if (!c.written) {
                EXPECT_EQ(run.exit_code, 2) << run.err;
                EXPECT_NE(run.err.find(w.says + target.argument() +
                                       ": not a file to write (a directory)"),
                          std::string::npos)
                    << run.err;
            } else {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                if (c.kind != TargetKind::char_device && !w.exactly.empty()) {
                    EXPECT_EQ(got, w.exactly);
                }
                if (c.kind != TargetKind::char_device && !w.contains.empty()) {
                    EXPECT_NE(got.find(w.contains), std::string::npos) << got.substr(0, 200);
                }
            }
            if (c.kind != TargetKind::dash && w.exactly.empty() == false) {
                EXPECT_EQ(run.out, "") << "the rows went to standard output too";
            }
            EXPECT_EQ(target.intact(), "");
        }
    }
}

// A store is a regular file: anything else named as one is refused before the
// first round, and nothing (a journal, a lock) is made beside it.
TEST(HistoryHost, AStoreIsOnlyEverARegularFile) {
    for (const TargetCase& c : kTargetCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OutputTarget target(c.kind, dir.path());
        if (!target.skipped().empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << target.skipped() << "\n";
            continue;
        }
        const HostRun run =
            run_host({"simulate", "--rounds", "1", "--interval", "0", "--timeout", timeout(),
                      "--plugin", VORLAN_PLUGIN_PATH, "--history", target.argument()});
        // Only a name not taken yet becomes a store; the regular files made
        // here hold text, and are another program's.
        const bool created =
            c.kind == TargetKind::missing || c.kind == TargetKind::dangling_symlink;
        if (created) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            const ProbedStore probed = probe_store(target.argument());
            EXPECT_EQ(probed.error, "");
            EXPECT_EQ(probed.rows.size(), 1u);
            EXPECT_EQ(target.intact({target.argument() + "-host.lock"}), "");
            continue;
        }
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("history: " + target.argument() + ": not a history store"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("round 1"), std::string::npos) << run.err;
        EXPECT_EQ(target.intact(), "");
    }
}

// Overwrites the page that `table` begins on with a byte pattern, as a bad
// sector or a stray write would: the file's own structure is then damaged.
std::string overwrite_root_page(const std::string& store, const std::string& table) {
    std::string error = probe_execute(store, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!error.empty()) return error;
    const std::int64_t page_size = probe_number(store, "PRAGMA page_size", error);
    const std::int64_t root = probe_number(
        store, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'",
        error);
    if (!error.empty()) return error;
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * page_size);
    const std::string pattern(static_cast<std::size_t>(page_size), '\xAB');
    file.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    return file.good() ? std::string() : "cannot write " + store;
}

// A store damaged in one controlled way at a time: every reading command names
// what it could not read, still gives the rest, and ends with status 1;
// `history check` finds it.
TEST_F(HistoryHostRun, ADamagedRowIsNamedAndTheRestStillOutput) {
    const std::string kRowsChangedByHand = "PRAGMA ignore_check_constraints = ON; ";
    const std::string mains_failure_at = iso8601(rows[6].saved_ms, Zone::local);
    const std::string round_5_at = iso8601(rows[4].saved_ms, Zone::local);
    const struct Case {
        const char* what;
        std::function<std::string(const std::string&)> damage;
        std::string named;             // on stderr of each command that meets it
        int events, exported, report;  // exit statuses
        std::size_t event_lines, csv_lines;
        std::string integrity;  // a line `history check` prints from SQLite's check, if any
    } cases[] = {
        {"an event of no kind this version knows",
         [&](const std::string& db) {
             return probe_execute(db, "UPDATE events SET kind = 'mains_fialure' WHERE id = 2");
         },
         "events row 2 (" + mains_failure_at + "): unknown kind 'mains_fialure'", 1, 0, 1,
         std::size(kScenarioEvents) - 1, 1 + 47, ""},
        {"a record cut short",
         [&](const std::string& db) {
             return probe_execute(
                 db, kRowsChangedByHand + "UPDATE records SET record = x'AB' WHERE id = 5");
         },
         "records row 5 (" + round_5_at + "): a record of 1 bytes, a record has 131", 0, 1, 1,
         std::size(kScenarioEvents), 1 + 46, ""},
        {"an event whose signal is a blob",
         [&](const std::string& db) {
             return probe_execute(db, "UPDATE events SET signal = x'AB' WHERE id = 2");
         },
         "events row 2 (" + mains_failure_at + "): signal is a blob, not text", 1, 0, 1,
         std::size(kScenarioEvents) - 1, 1 + 47, ""},
        {"the events table's first page overwritten",
         [&](const std::string& db) { return overwrite_root_page(db, "events"); },
         "(reading events: database disk image is malformed)", 1, 0, 1, 0, 1 + 47, "Page "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = dir.file("damaged.db");
        std::filesystem::copy_file(store, damaged,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(c.damage(damaged), "");

        const HostRun events = run_host({"history", "events", damaged});
        EXPECT_EQ(events.exit_code, c.events) << events.err;
        EXPECT_EQ(lines_of(events.out).size(), c.event_lines);
        const HostRun exported = run_host({"history", "export", damaged, "--csv"});
        EXPECT_EQ(exported.exit_code, c.exported) << exported.err;
        EXPECT_EQ(lines_of(exported.out).size(), c.csv_lines);
        const HostRun report = run_host({"report", damaged, "-o", dir.file("report.html")});
        EXPECT_EQ(report.exit_code, c.report) << report.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("report.html"))) << "no page of the rest";
        for (const HostRun* run : {&events, &exported, &report}) {
            if (run->exit_code == 0) continue;
            EXPECT_NE(run->err.find(damaged + ": "), std::string::npos) << run->err;
            EXPECT_NE(run->err.find(c.named), std::string::npos) << run->err;
        }

        const HostRun check = run_host({"history", "check", damaged});
        EXPECT_EQ(check.exit_code, 1) << check.err;
        EXPECT_NE(check.out.find(c.named), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(damaged + ": damaged, "), std::string::npos) << check.out;
        if (!c.integrity.empty()) {
            EXPECT_NE(check.out.find("integrity check: " + c.integrity), std::string::npos)
                << check.out;
        }
    }

    // The store as the run left it is whole.
    const HostRun check = run_host({"history", "check", store});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, store + ": ok, 47 records, " + std::to_string(std::size(kScenarioEvents)) +
                             " events read whole\n");
}

TEST(HistoryHost, AStoreThatCannotBeWrittenStopsTheHostBeforeItPolls) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a-directory").c_str(), 0755), 0);
    std::ofstream(dir.file("other.db")) << "not a store";
    const std::string cases[] = {dir.file("a-directory"), dir.file("missing/h.db"),
                                 dir.file("other.db")};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const HostRun run = run_host({"simulate", "--rounds", "2", "--interval", "0", "--plugin",
                                      VORLAN_PLUGIN_PATH, "--history", path});
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("history: " + path + ": "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("round 1"), std::string::npos) << run.err;
        // The simulator it had started is gone with it.
        std::smatch pid;
        ASSERT_TRUE(std::regex_search(run.err, pid, std::regex(R"(\(pid (\d+)\))"))) << run.err;
        EXPECT_EQ(::kill(std::stoi(pid[1]), 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

// The host killed at moments drawn from a fixed seed, mid-round or mid-save.
TEST(HistoryHost, KilledAtAnyMomentTheStoreKeepsWholeRecordsOnly) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    Simulator sim({});
    std::mt19937 random(20241218);
    std::uniform_int_distribution<int> rounds_before_kill(1, 40);
    std::uniform_int_distribution<int> then_micros(0, 5000);
    std::size_t stored = 0;
    for (int kill = 1; kill <= 8; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        PipedChild host;
        std::string error;
        ASSERT_TRUE(host.start(
            {VORLAN_HOST_PATH, "poll", "--device", sim.pty(), "--interval", "0", "--timeout",
             timeout(), "--plugin", VORLAN_PLUGIN_PATH, "--history", store},
            STDERR_FILENO, {ChildStream::file(STDOUT_FILENO, "/dev/null")}, false, error))
            << error;
        const int wanted = rounds_before_kill(random);
        int completed = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        std::string line;
        while (completed < wanted && host.next_line(line, deadline) == PipedChild::Read::line)
            if (line.find(": completed in ") != std::string::npos) ++completed;
        ASSERT_EQ(completed, wanted) << "the host stopped early: " << line;
        std::this_thread::sleep_for(std::chrono::microseconds(then_micros(random)));
        ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
        ASSERT_TRUE(host.wait(deadline));

        const ProbedStore probed = probe_store(store);
        ASSERT_EQ(probed.error, "");
        EXPECT_EQ(probed.integrity, "ok");
        // A round is told before its record is stored: all but the last told are in.
        EXPECT_GE(probed.rows.size(), stored + static_cast<std::size_t>(wanted) - 1);
        for (const ProbedRow& row : probed.rows)
            ASSERT_EQ(row.record.size(), sizeof(Vorlan_Data_t)) << "row " << row.id;
        stored = probed.rows.size();
    }
}

// The host on a tmpfs of its own that fills up, as root of a user and mount
// namespace of its own; skipped where namespaces are not allowed.
TEST(HistoryHost, AFullDiskIsNamedEndsWithStatusOneAndLeavesWholeRecords) {
    if (!unshare_allowed())
        GTEST_SKIP() << "unshare -rm is not allowed here, so no private tmpfs can be mounted";
    TempDir dir;
    const std::string mount = dir.file("small"), kept = dir.file("kept");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
    // Room for some rounds' records, then none; the store is copied out after.
    const std::string script = R"sh(
mount -t tmpfs -o size=192k tmpfs "$1" || exit 90
head -c 65536 /dev/zero > "$1/filler"
"$2" simulate --rounds 60 --interval 0 --timeout "$5" --plugin "$4" --history "$1/h.db" \
    >/dev/null 2>"$3/err"
echo "status $?"
cp "$1"/h.db* "$3"/
)sh";
    std::vector<std::string> lines;
    const int status =
        run_unshared(script, {mount, VORLAN_HOST_PATH, kept, VORLAN_PLUGIN_PATH, timeout()}, lines);
    if (status == kMountRefused) GTEST_SKIP() << "mounting a tmpfs was refused";
    ASSERT_EQ(lines, std::vector<std::string>{"status 1"});

    std::ifstream in(kept + "/err");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find("history: " + mount + "/h.db: no space left on the device"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("not every record was stored"), std::string::npos) << err;

    const ProbedStore probed = probe_store(kept + "/h.db");
    ASSERT_EQ(probed.error, "");
    EXPECT_EQ(probed.integrity, "ok");
    ASSERT_GT(probed.rows.size(), 0u) << "the disk was full before the first record";
    ASSERT_LT(probed.rows.size(), 60u) << "the disk never filled";
    // The rounds stored, each whole and in order. A save that failed may
    // free room (its log is rolled back) for the next one, so a gap can come
    // before the last stored round: each round missing there is named.
    std::int64_t expected = 1;
    for (const ProbedRow& row : probed.rows) {
        ASSERT_EQ(row.record.size(), sizeof(Vorlan_Data_t));
        for (; expected < row.round; ++expected)
            EXPECT_NE(err.find("(saving round " + std::to_string(expected) + ": "),
                      std::string::npos)
                << "round " << expected << " is neither stored nor named\n"
                << err;
        ASSERT_EQ(row.round, expected) << "row " << row.id;
        ++expected;
    }
}

// A store of a few records over two local days, with the energy counter
// advancing 1 kWh each; the host reads it in the zone the test sets.
TEST(HistoryHost, ASummaryGivesTheDaysOrMonthsAskedForAndRefusesWrongOptions) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    const std::string store = dir.file("h.db");
    {
        HistoryStore writer;
        ASSERT_TRUE(writer.open(store, HistoryStore::Mode::write).ok());
        const char* times[] = {"2024-03-07T10:00", "2024-03-07T10:01", "2024-03-08T09:00",
                               "2024-03-08T09:01", "2024-03-08T09:02"};
        std::uint16_t energy = 100;
        for (const char* at : times) {
            Vorlan_Data_t record{};
            record.energy_lo = energy++;
            record.battery_voltage = 241;
            ASSERT_TRUE(writer
                            .save(*parse_time(at), energy,
                                  reinterpret_cast<unsigned char*>(&record), sizeof record)
                            .ok());
        }
    }
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // the beginnings of standard output's lines, when 0
        std::string message = "";        // on stderr, otherwise
    } cases[] = {
        {{"--daily"}, 0, {"day ", "2024-03-07 ", "2024-03-08 "}},
        {{"--monthly", "--csv"}, 0, {"month,records,", "2024-03,5,0,0,0,0,4,0,0,0,0,0,0,24.1,"}},
        {{"--daily", "--jsonl", "--from", "2024-03-08"}, 0, {"{"}},
        {{"--daily", "--csv", "--to", "2024-03-08"}, 0, {"day,", "2024-03-07,2,0,0,0,0,1,"}},
        // An empty range: the header alone, or no line at all.
        {{"--daily", "--csv", "--from", "2024-04-01"}, 0, {"day,"}},
        {{"--daily", "--jsonl", "--from", "2024-04-01"}, 0, {}},
        {{}, 2, {}, "[--daily,--monthly] is required"},
        {{"--daily", "--monthly"}, 2, {}, ""},
        {{"--daily", "--csv", "--jsonl"}, 2, {}, "excludes"},
        {{"--daily", "--bom"}, 2, {}, "--bom requires --csv"},
        {{"--daily", "--from", "yesterday"}, 2, {}, "'yesterday' is no time"},
        {{"--daily", "--from", "2024-03-09", "--to", "2024-03-08"}, 2, {}, "is later than"},
        {{"--daily", "--line-lost", "0"}, 2, {}, "--line-lost"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"history", "summary", store};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("summary" + shown);
        const HostRun run = run_host(args);
        ASSERT_EQ(run.exit_code, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            continue;
        }
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].compare(0, c.lines[i].size(), c.lines[i]), 0) << lines[i];
    }
    EXPECT_EQ(run_host({"history", "summary", dir.file("none.db"), "--daily"}).exit_code, 3);
}

}  // namespace

namespace {

// `service reset` run while a host records with a plan: the host counts
// from it with its next records. The plan is 4 s of running time (3.6 s,
// rounded), so the
// simulator's genset (years on its counter, no service on record) is overdue
// at once, and overdue again within a few running rounds of the service, at
// a countdown counted from it, not from the counter's zero.
TEST(ServiceHost, AServiceResetBesideARunningHostCountsFromItsNextRecords) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    std::ofstream(dir.file("config.json")) << R"({"benchHost": {"service": {"hours": 0.001}}})";
    std::string error;
    const pid_t host =
        spawn_child({VORLAN_HOST_PATH, "simulate", "--interval", "0.02", "--step-seconds", "5",
                     "--timeout", timeout(), "--plugin", VORLAN_PLUGIN_PATH, "--history", store,
                     "--config", dir.file("config.json"), "--no-confirm"},
                    {ChildStream::file(STDOUT_FILENO, "/dev/null"),
                     ChildStream::file(STDERR_FILENO, dir.file("host.err"))},
                    false, error);
    ASSERT_GT(host, 0) << error;
    struct Stop {
        pid_t pid;
        ~Stop() { stop_child(pid, std::chrono::seconds(5)); }
    } stop{host};
    // The last overdue stored (after a service, when `after_service`).
    const auto last_overdue = [&](bool after_service) {
        std::optional<HistoryEvent> found;
        bool reset_seen = !after_service;
        for (const HistoryEvent& e : events_of(store)) {
            if (e.kind == EventKind::service_reset) reset_seen = true;
            if (reset_seen && e.kind == EventKind::service_overdue) found = e;
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // The store is made before the first round is polled.
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream err(dir.file("host.err"));
            const std::string text{std::istreambuf_iterator<char>(err), {}};
            return text.find(": completed in ") != std::string::npos ||
                   wait_child(host, std::chrono::steady_clock::now());
        },
        deadline, std::chrono::milliseconds(20)));
    {
        std::ifstream err(dir.file("host.err"));
        const std::string text{std::istreambuf_iterator<char>(err), {}};
        ASSERT_NE(text.find(": completed in "), std::string::npos)
            << "no round completed: " << text;
    }
    ASSERT_TRUE(wait_until([&] { return last_overdue(false).has_value(); }, deadline,
                           std::chrono::milliseconds(20)))
        << "no overdue from the start";
    const HistoryEvent first = *last_overdue(false);
    EXPECT_LT(*first.service_left_s, -1'000'000) << "from the counter's zero";

    const HostRun reset = run_host({"service", "reset", store, "--note", "oil"});
    ASSERT_EQ(reset.exit_code, 0) << reset.err;
    std::optional<HistoryEvent> again;
    EXPECT_TRUE(wait_until(
        [&] {
            again = last_overdue(true);
            return again.has_value();
        },
        deadline, std::chrono::milliseconds(20)))
        << "the host never counted from the service";
    if (again) {
        ASSERT_TRUE(again->service_left_s);
        EXPECT_LT(*again->service_left_s, 0);
        EXPECT_GT(*again->service_left_s, -3600) << "counted from the service";
    }
}

TEST(ServiceHost, AServiceIsRecordedWithTheRunningTimeAndNoteAndCountedFrom) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    const std::string store = dir.file("h.db");
    const std::string empty = dir.file("empty.db");
    {
        HistoryStore writer;
        ASSERT_TRUE(writer.open(store, HistoryStore::Mode::write).ok());
        Vorlan_Data_t record{};
        record.run_hours_lo = 1234;
        record.run_minutes = 30;
        ASSERT_TRUE(writer
                        .save(*parse_time("2027-01-05T10:00"), 1,
                              reinterpret_cast<unsigned char*>(&record), sizeof record)
                        .ok());
        DutyPlan plan;
        plan.service = ServicePlan{250 * 3600, 25 * 3600, std::nullopt, 0};
        ASSERT_TRUE(DutyLog::set_plan(writer, 0, plan).ok());
        HistoryStore nothing;
        ASSERT_TRUE(nothing.open(empty, HistoryStore::Mode::write).ok());
    }
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;      // a part of standard output, when 0
        std::string message;  // of standard error, otherwise
    } cases[] = {
        {{"service", "status", store},
         0,
         "no service on record\nservice overdue: 984.5 h of running time over",
         ""},
        {{"service", "reset", store}, 2, "", "--note is required"},
        {{"service", "reset", store, "--note", ""}, 2, "", "--note must say what was done"},
        {{"service", "reset", empty, "--note", "oil"},
         2,
         "",
         "no record in the store tells the running time"},
        {{"service", "reset", dir.file("missing.db"), "--note", "oil"}, 3, "", "not found"},
        {{"service", "reset", store, "--note", "oil and filters"},
         0,
         " at 1234.5 h running time: oil and filters\n",
         ""},
        {{"service", "status", store}, 0, "at 1234.5 h: oil and filters\nservice in 250.0 h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const HostRun run = run_host(c.args);
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        if (c.status == 0)
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        else
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db"))) << "no store made for it";
    const std::vector<HistoryEvent> events = events_of(store);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::service_reset);
    EXPECT_EQ(events[0].counter_s, 1234 * 3600 + 30 * 60);
    EXPECT_EQ(events[0].note, "oil and filters");
}

}  // namespace
