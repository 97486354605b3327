/*
 * Writes reports from a history store and checks their data, their HTML and the summary returned
 * with them. Most tests use the simulated scenario that the fixture stores, and compare columns,
 * alarm periods, events and day figures with known seconds of that scenario or with what the store
 * itself returns. The duty and zone tests build small stores of their own, where the run hours or
 * the local zone matter. Events are turned into text lines on both sides, so that stored and
 * written ones can be compared directly.
 */
#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ReportFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/DutyLog.h"
#include "tools/history/HistorySummary.h"
#include "tools/report/tests/ScenarioFixture.h"
#include "vorlan/snapshot_members.h"

namespace {

using scenario_store::kStartMs;

constexpr std::int64_t at_second(std::int64_t s) { return kStartMs + s * 1000; }

class ReportWriter : public ScenarioStoreTest {
protected:
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed write is
    // recorded and the caller goes on with whatever the struct holds. Calls in one test share a
    // path on disk; comparisons between reports use the returned structs.
    ReportFile report(const ReportOptions& options) {
        ReportFile file;
        std::string error;
        EXPECT_TRUE(write_report_file(store_, options, dir_.file("report.html"), file, error))
            << error;
        return file;
    }

    std::vector<HistoryEvent> stored_events(const TimeRange& range = {}) {
        return scenario_store::events(store_, range);
    }
};

// The value of a column at a moment of the scenario; the column is raw.
Json::Value value_at(const ReportFile& report, const Json::Value& column, std::int64_t ms) {
    // A missing time gives a string instead of null, so that it cannot pass for a gap in a check
    // with isNull.
    const Json::Value& x = report.data["x"];
    for (Json::ArrayIndex i = 0; i < x.size(); ++i)
        if (x[i].asInt64() == ms) return column[i];
    return Json::Value("no such time");
}

TEST_F(ReportWriter, TheScenarioIsEveryRecordAPointWithTheLineLossAGap) {
    const ReportFile file = report({});
    const Json::Value& meta = file.data["meta"];
    EXPECT_EQ(meta["records"].asInt64(), scenario_store::kRecords);
    EXPECT_EQ(meta["bucket_ms"].asInt64(), 0);
    EXPECT_EQ(file.summary.records, static_cast<std::size_t>(scenario_store::kRecords));

    // Seconds 0-230, a null just after 230 for the 16 s without a round, then 246.
    const Json::Value& x = file.data["x"];
    // 231 records for seconds 0 to 230, one null and the record at 246 make 233 entries; the null
    // has a time of its own, 1 ms after second 230.
    ASSERT_EQ(x.size(), static_cast<Json::ArrayIndex>(scenario_store::kRecords + 1));
    EXPECT_EQ(x[0].asInt64(), kStartMs);
    EXPECT_EQ(x[231].asInt64(), at_second(230) + 1);
    EXPECT_EQ(x[232].asInt64(), scenario_store::kLastMs);
    const Json::Value& battery = report_column(file, "battery", signal_name::battery_voltage);
    ASSERT_TRUE(battery.isArray());
    EXPECT_TRUE(battery[231].isNull());
    EXPECT_EQ(meta["offsets"][0][1].asInt(), 8 * 3600) << "times shown as in China";

    // The crank: the battery dips to 20.5 V under the starter (tenths, raw).
    int lowest = 1000;
    std::int64_t lowest_at = 0;
    // Nulls are skipped because jsoncpp reads null as 0, which would become the lowest value. The
    // strict comparison keeps the earliest of equal lows, which must be the crank's first second.
    for (Json::ArrayIndex i = 0; i < battery.size(); ++i)
        if (!battery[i].isNull() && battery[i].asInt() < lowest) {
            lowest = battery[i].asInt();
            lowest_at = x[i].asInt64();
        }
    EXPECT_EQ(lowest, 205);
    EXPECT_EQ(lowest_at, at_second(scenario_store::kCrankFromS));
}

TEST_F(ReportWriter, StatesCarryTheSnapshotTextsOfTheValuesTheyTook) {
    const ReportFile file = report({});
    const struct {
        const char* panel;
        const EnumTexts& texts;
        std::set<unsigned> values;  // those the scenario's phases use
    } cases[] = {
        {"controller", kControllerState, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13}},
        {"ats", kAtsState, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        const Json::Value* texts = nullptr;
        for (const Json::Value& panel : file.data["meta"]["panels"])
            if (panel["id"].asString() == c.panel) texts = &panel["series"][0]["texts"];
        ASSERT_TRUE(texts);
        std::set<unsigned> values;
        // The texts are keyed by the state's number as a string, so the keys are parsed back; a
        // set of numbers then compares without regard to text order, in which 10 comes before 2.
        for (const std::string& key : texts->getMemberNames()) {
            const unsigned value = static_cast<unsigned>(std::stoul(key));
            values.insert(value);
            EXPECT_EQ((*texts)[key].asString(), c.texts.text(value));
        }
        // Equality works both ways: a state the scenario took must have its text, and one it did
        // not take, such as controller state 4, must not be listed.
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(ReportWriter, AlarmsAreLanesWithTheirExactPeriods) {
    const ReportFile file = report({});
    const Json::Value& meta = file.data["meta"];
    std::vector<std::string> lanes, clear;
    for (const Json::Value& panel : meta["panels"]) {
        if (panel["id"].asString() != "alarms") continue;
        for (const Json::Value& lane : panel["series"]) lanes.push_back(lane["label"].asString());
        for (const Json::Value& name : panel["clear"]) clear.push_back(name.asString());
        EXPECT_EQ(panel["alarm_texts"][1].asString(), snapshot_text::alarm_on);
    }
    // The order of the lanes is compared as well as their names. An alarm is either a lane or
    // named as clear, so five lanes out of 25 alarms leave 20 clear names.
    const std::vector<std::string> set = {signal_name::common_alarm, signal_name::common_warning,
                                          signal_name::battery_under_voltage,
                                          signal_name::mains_on_load, signal_name::gen_on_load};
    EXPECT_EQ(lanes, set);
    EXPECT_EQ(clear.size(), 25 - set.size());

    // set_text is the total over the periods: 95 to 185 s is 90 s. For the mains, 0 to 30 s gives
    // 30 and 190 s to the last record at 246 s gives 56, together 86 s, so an open period counts
    // up to the last record, across the 16 s without a round.
    const struct {
        const char* label;
        std::int64_t periods;
        const char* set_text;
        bool set_at_first;
        std::vector<std::pair<std::int64_t, std::int64_t>> list;  // seconds; -1: still set
    } cases[] = {
        {signal_name::battery_under_voltage, 1, "5 s", false, {{50, 55}}},
        {signal_name::gen_on_load, 1, "1 min 30 s", false, {{95, 185}}},
        // Set at the first record, cleared by the mains failure, set again
        // after the transfer back and still set at the last record.
        {signal_name::mains_on_load, 2, "1 min 26 s", true, {{0, 30}, {190, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json::Value* alarm = nullptr;
        for (const Json::Value& a : meta["alarms"])
            if (a["label"].asString() == c.label) alarm = &a;
        ASSERT_TRUE(alarm);
        EXPECT_EQ((*alarm)["periods"].asInt64(), c.periods);
        EXPECT_EQ((*alarm)["set_text"].asString(), c.set_text);
        EXPECT_EQ((*alarm)["set_at_first"].asBool(), c.set_at_first);
        ASSERT_EQ((*alarm)["list"].size(), c.list.size());
        for (Json::ArrayIndex i = 0; i < c.list.size(); ++i) {
            const Json::Value& period = (*alarm)["list"][i];
            EXPECT_EQ(period[0].asInt64(), at_second(c.list[i].first));
            if (c.list[i].second < 0)
                EXPECT_TRUE(period[1].isNull());
            else
                EXPECT_EQ(period[1].asInt64(), at_second(c.list[i].second));
        }
    }
    // The lane of the battery alarm is set exactly over its period.
    const Json::Value& lane = report_column(file, "alarms", signal_name::battery_under_voltage);
    // The end is exclusive: second 54 still reads 1, and second 55, when the alarm cleared, reads
    // 0. Five seconds on either side are checked as well.
    for (std::int64_t s = 45; s < 60; ++s)
        EXPECT_EQ(value_at(file, lane, at_second(s)).asInt(), s >= 50 && s < 55 ? 1 : 0) << s;
}

TEST_F(ReportWriter, TheLineFiguresShowFailedRequestsAndBrokenRounds) {
    const ReportFile file = report({});
    const Json::Value& errors = report_column(file, "line", "errors");
    const Json::Value& broken = report_column(file, "line", "broken rounds");
    const Json::Value& round_time = report_column(file, "line", "round time");
    EXPECT_TRUE(value_at(file, broken, at_second(0)).isNull()) << "no round before the first";
    for (std::int64_t s = 1; s <= 230; ++s) {
        SCOPED_TRACE(s);
        // The comparison gives 1 at seconds 100 and 102 and 0 elsewhere, next to the 2 at second
        // 101.
        EXPECT_EQ(value_at(file, errors, at_second(s)).asInt(),
                  s == 101 ? 2 : s == 100 || s == 102);
        EXPECT_EQ(value_at(file, broken, at_second(s)).asInt(), s == 150 ? 2 : 0);
        EXPECT_EQ(value_at(file, round_time, at_second(s)).asDouble(), 551.0);
    }
}

// The events as the page lists them: each stored event, its time and its
// text without the time in front.
std::vector<std::string> page_events(const ReportFile& file) {
    // Times are stored as differences, so they are summed up: entries 1000 and 500 mean 1000 and
    // 1500, the first counted from zero. Kinds and texts are indexes into tables in the metadata,
    // and the three arrays run in parallel, one entry per event.
    const Json::Value& meta = file.data["meta"]["events"];
    std::vector<std::string> events;
    std::int64_t at = 0;
    for (Json::ArrayIndex i = 0; i < file.data["event_at"].size(); ++i) {
        at += file.data["event_at"][i].asInt64();
        events.push_back(std::to_string(at) + " " +
                         meta["kinds"][file.data["event_kind"][i].asUInt()].asString() + " " +
                         meta["texts"][file.data["event_text"][i].asUInt()].asString());
    }
    return events;
}

std::vector<std::string> expected_events(const std::vector<HistoryEvent>& events) {
    std::vector<std::string> lines;
    for (const HistoryEvent& e : events) {
        // The line starts with a time that holds no space, so what follows the first space is the
        // text. The time is put back in milliseconds and the kind by name, to match page_events.
        const std::string line = event_line(e, Zone::local);
        lines.push_back(std::to_string(e.at_ms) + " " + event_kind_name(e.kind) + " " +
                        line.substr(line.find(' ') + 1));
    }
    return lines;
}

TEST_F(ReportWriter, ListsTheStoredEventsOfItsRange) {
    const ReportFile whole = report({});
    const std::vector<HistoryEvent> all = stored_events();
    // The number is fixed first, so that two empty lists cannot pass as equal.
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(page_events(whole), expected_events(all));
    EXPECT_EQ(whole.data["meta"]["events"]["count"].asUInt(), all.size());
    EXPECT_EQ(whole.summary.events, all.size());

    // From the start of the crank up to, not including, the transfer.
    ReportOptions options;
    // The end is exclusive: seconds 50 to 89 give 40 records, and the store is asked for its
    // events with the same range.
    options.range = {at_second(50), at_second(90)};
    const ReportFile part = report(options);
    EXPECT_EQ(part.data["meta"]["records"].asInt64(), 40);
    EXPECT_EQ(page_events(part), expected_events(stored_events(options.range)));
    EXPECT_EQ(part.data["meta"]["range"]["from"].asString(), "2024-03-07T09:05:50.000+08:00");
}

// However many events a range holds, the page keeps a bounded number in
// each bucket of its time, the first ones, and counts the rest.
TEST_F(ReportWriter, EventsBeyondABucketsShareAreCountedNotKept) {
    const std::vector<HistoryEvent> all = stored_events();
    ReportOptions options;
    options.max_buckets = 4;
    options.events_per_bucket = 2;
    const ReportFile bounded = report(options);
    const Json::Value& meta = bounded.data["meta"]["events"];
    const std::size_t kept = meta["count"].asUInt();
    // Buckets lie on multiples of their width, not on the start of the range, so a range four
    // widths long can touch five of them: at most 10 events.
    EXPECT_LE(kept, 2u * (options.max_buckets + 1)) << "two per bucket of the range";
    EXPECT_EQ(kept + meta["left_out"].asUInt(), all.size()) << "each event kept or counted";
    EXPECT_EQ(bounded.summary.events_left_out, meta["left_out"].asUInt());
    // The ones kept are the first of their bucket, in time order.
    const std::int64_t bucket = meta["bucket_ms"].asInt64();
    ASSERT_GT(bucket, 0);
    // The map orders buckets by time, so joining the first two events of each gives the list in
    // the order of the page.
    std::map<std::int64_t, std::vector<HistoryEvent>> by_bucket;
    for (const HistoryEvent& e : all) {
        std::vector<HistoryEvent>& in = by_bucket[e.at_ms / bucket];
        if (in.size() < 2) in.push_back(e);
    }
    std::vector<HistoryEvent> first;
    for (const auto& [b, in] : by_bucket) first.insert(first.end(), in.begin(), in.end());
    EXPECT_EQ(page_events(bounded), expected_events(first));
    EXPECT_LT(bounded.html.size(), report({}).html.size());
}

// The day table is `history summary --daily` of the range: the counters'
// advance is the last record's value less the first's.
TEST_F(ReportWriter, TheDayTableIsTheSummaryOfEachLocalDay) {
    const ReportFile file = report({});
    const Json::Value& days = file.data["meta"]["days"];
    ASSERT_EQ(days["rows"].size(), 1u) << days;
    std::map<std::string, std::string> day;
    for (Json::ArrayIndex i = 0; i < days["header"].size(); ++i)
        day[days["header"][i].asString()] = days["rows"][0][i].asString();
    EXPECT_EQ(day["day"], "2024-03-07");
    EXPECT_EQ(day["records"], std::to_string(scenario_store::kRecords));
    EXPECT_EQ(day["lowest battery (V)"], "20.5") << "the crank's dip";
    std::optional<HistoryRow> first, last;
    // One pass gives both ends: first is set once, last is overwritten by each row.
    ASSERT_TRUE(store_
                    .read_records({},
                                  [&](const HistoryRow& row) {
                                      if (!first) first = row;
                                      last = row;
                                      return true;
                                  })
                    .ok());
    ASSERT_TRUE(first && last);
    const struct {
        const char* column;
        SummaryCounter counter;
    } counters[] = {{"run time (s)", SummaryCounter::run_time},
                    {"starts", SummaryCounter::starts},
                    {"energy (kWh)", SummaryCounter::energy}};
    for (const auto& c : counters) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(day[c.column], std::to_string(summary_counter_value(last->record, c.counter) -
                                                summary_counter_value(first->record, c.counter)));
    }
    // Without this, the comparison above could pass on a counter that did not move.
    EXPECT_NE(day["starts"], "0") << "the scenario starts the genset";
    EXPECT_EQ(day["counter anomalies"], "");
}

TEST_F(ReportWriter, AnEmptyRangeIsAPageThatSaysSo) {
    ReportOptions options;
    options.range = {at_second(1000), at_second(2000)};
    // A fixed time of making keeps the texts predictable: 3000 s is 50 minutes, so 09:05 becomes
    // 09:55. With no record to start from, the table of zone offsets starts at this time.
    options.generated_ms = at_second(3000);
    const ReportFile file = report(options);
    EXPECT_EQ(file.data["meta"]["records"].asInt64(), 0);
    EXPECT_EQ(file.data["x"].size(), 0u);
    EXPECT_TRUE(file.data["meta"]["first"].isNull());
    EXPECT_EQ(file.data["meta"]["offsets"][0][0].asInt64(), at_second(3000));
    EXPECT_EQ(file.data["meta"]["generated"].asString(), "2024-03-07T09:55:00.000+08:00");
}

// A store is a file anyone may have written to: texts from it reach the
// page only as data.
TEST_F(ReportWriter, TextsFromTheStoreCannotBreakOutOfThePage) {
    // HTML ends a script at its closing tag in whatever case it is written, and an opening comment
    // followed by a script tag changes how the rest is read, so the fields cover each of these
    // forms.
    HistoryEvent hostile;
    hostile.kind = EventKind::controller_state;
    hostile.at_ms = at_second(10);
    hostile.signal = "</script><script>alert(1)</script>";
    hostile.from = 0;
    hostile.to = 1;
    hostile.from_text = "<!--<script>";
    hostile.to_text = "</SCRIPT >";
    ASSERT_TRUE(store_.save_events({hostile}).ok());
    const ReportFile file = report({});
    // The page must not contain the texts as stored, while the decoded data must give them back
    // unchanged: they are escaped, not dropped.
    EXPECT_EQ(file.html.find("alert(1)</script>"), std::string::npos);
    EXPECT_EQ(file.html.find("<!--<script>"), std::string::npos);
    const std::vector<std::string> events = page_events(file);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        std::to_string(at_second(10)) +
                            " controller_state controller state "
                            "(</script><script>alert(1)</script>): <!--<script> -> </SCRIPT >"),
              events.end());
}

// The page loads nothing: no element names a source, no style imports one,
// and its policy forbids it.
TEST_F(ReportWriter, ThePageIsWholeInOneFile) {
    const ReportFile file = report({});
    // The leading space limits the first two to attributes in a tag; script code such as x.src=
    // does not match.
    for (const char* needle : {" src=", " href=", "@import", "url("}) {
        SCOPED_TRACE(needle);
        EXPECT_EQ(file.html.find(needle), std::string::npos);
    }
    EXPECT_NE(file.html.find("content=\"default-src 'none';"), std::string::npos);
    EXPECT_EQ(file.html.find("<!--slot:"), std::string::npos);
    EXPECT_NE(file.html.find("var uPlot=function"), std::string::npos);
    EXPECT_NE(file.html.find("Permission is hereby granted"), std::string::npos)
        << "the charting library's licence goes with it";
}

// Cut down to 16 buckets: two points each at most, the crank dip still at
// its depth, and the alarm's period still exact beside the lanes.
TEST_F(ReportWriter, AShortBudgetOfBucketsKeepsDipsAndExactPeriods) {
    ReportOptions options;
    // The records span 246 s, so 16 buckets are at least 15 s wide and a dip or alarm of 5 s is
    // shorter than one. The extra entry in the bound leaves room for the null of the pause.
    options.max_buckets = 16;
    const ReportFile file = report(options);
    const Json::Value& meta = file.data["meta"];
    EXPECT_GT(meta["bucket_ms"].asInt64(), 0);
    EXPECT_LE(file.data["x"].size(), 2u * 16 + 1);
    const Json::Value& battery = report_column(file, "battery", signal_name::battery_voltage);
    int lowest = 1000;
    for (const Json::Value& v : battery)
        if (!v.isNull()) lowest = std::min(lowest, v.asInt());
    EXPECT_EQ(lowest, 205);
    for (const Json::Value& alarm : meta["alarms"]) {
        if (alarm["label"].asString() == signal_name::battery_under_voltage) {
            // Five seconds is less than one bucket, so this figure has to come from the records
            // and not from the reduced points.
            EXPECT_EQ(alarm["set_text"].asString(), "5 s");
        }
    }
}

// Times are shown as the machine that made the page shows them, also across
// a change to summer time (2024-03-10 07:00 UTC in New York).
// The duties over a range: the countdown as the range's last record left it,
// counted from the last service before it; the services and exercises in it.
TEST(ReportDuty, TheCountdownAndTheExercisesOfTheRange) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    const std::int64_t day = 86'400'000;
    // Each record is all zeros but for its run hours, the figure the countdown rests on.
    const auto save = [&](std::int64_t at_ms, std::uint16_t hours) {
        Vorlan_Data_t record{};
        record.run_hours_lo = hours;
        ASSERT_TRUE(
            store.save(at_ms, at_ms, reinterpret_cast<unsigned char*>(&record), sizeof record)
                .ok());
    };
    ServiceRecord first, second;
    save(kStartMs, 100);
    // The service comes 1 ms after the record of 100 h, so that reading is where the countdown
    // starts.
    ASSERT_TRUE(DutyLog::record_service(store, kStartMs + 1, "first", first).ok());
    save(kStartMs + day, 180);
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = kStartMs + day + 10;
    run.length_ms = 1'200'000;
    run.load_mean_kw = 40;
    run.load_peak_kw = 55;
    run.reached_normal = true;
    HistoryEvent missed;
    missed.kind = EventKind::exercise_missed;
    missed.at_ms = kStartMs + 8 * day;
    missed.note = "planned for …";
    ASSERT_TRUE(store.save_events({run, missed}).ok());
    save(kStartMs + 9 * day, 320);
    // Recorded 1 ms after the last record, so no record follows it and the countdown still runs
    // from the first service. A range can end between the two.
    ASSERT_TRUE(DutyLog::record_service(store, kStartMs + 9 * day + 1, "second", second).ok());
    DutyPlan plan;
    // The interval is in seconds: 250 h. At 180 h, 80 h have run since the service at 100 h and
    // 170 h are left; at 320 h, 220 h have run and 30 h are left.
    plan.service = ServicePlan{250 * 3600, 25 * 3600, std::nullopt, 0};
    plan.exercise = ExercisePlan{};
    ASSERT_TRUE(DutyLog::set_plan(store, kStartMs, plan).ok());

    struct Case {
        const char* what;
        TimeRange range;
        const char* service;  // the countdown's text, its start
        std::vector<std::string> recorded;
        std::vector<std::string> exercises;  // kinds
    } cases[] = {
        // At 180 h, 80 h after the first service.
        {"the first days",
         {kStartMs, kStartMs + 2 * day},
         "service in 170.0 h of running time",
         {"first"},
         {"exercise_run"}},
        // At 320 h, counted from the first: the second came after the range's last record.
        {"the whole range but the second service",
         {std::nullopt, kStartMs + 9 * day + 1},
         "service in 30.0 h",
         {"first"},
         {"exercise_run", "exercise_missed"}},
        {"after the first service",
         {kStartMs + 2, std::nullopt},
         "service in 30.0 h",
         {"second"},
         {"exercise_run", "exercise_missed"}},
    };
    // The third range starts at 2 ms, after the first service at 1 ms: that service is not listed,
    // yet the countdown still counts from it, because it looks back before the range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportOptions options;
        options.range = c.range;
        ReportFile file;
        std::string error;
        ASSERT_TRUE(write_report_file(store, options, dir.file("r.html"), file, error)) << error;
        const Json::Value& duty = file.data["meta"]["duty"];
        EXPECT_EQ(duty["service"]["text"].asString().rfind(c.service, 0), 0u)
            << duty["service"]["text"].asString();
        std::vector<std::string> recorded, exercises;
        for (const Json::Value& s : duty["service"]["recorded"])
            recorded.push_back(s["note"].asString());
        for (const Json::Value& e : duty["exercise"]["runs"])
            exercises.push_back(e["kind"].asString());
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(exercises, c.exercises);
        EXPECT_EQ(duty["exercise"]["plan"].asString(), "every Tuesday at 10:00 for 20 min");
    }
}

TEST(ReportZone, OffsetsFollowTheZoneAcrossAChange) {
    const ZoneGuard zone(kUsEastern);
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    constexpr std::int64_t kChange = 1'710'054'000'000;
    const Vorlan_Data_t record{};
    // The records lie five hours before and two hours after the change, none on it.
    for (std::int64_t at : {kChange - 5 * 3'600'000, kChange + 2 * 3'600'000 + 1})
        ASSERT_TRUE(
            store.save(at, 1, reinterpret_cast<const unsigned char*>(&record), sizeof record).ok());
    ReportFile file;
    std::string error;
    ASSERT_TRUE(write_report_file(store, {}, dir.file("r.html"), file, error)) << error;
    const Json::Value& offsets = file.data["meta"]["offsets"];
    // One entry stands for each stretch with the same offset. The second starts at the change
    // itself, where no record lies, so its time comes from the zone and not from the records.
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0][1].asInt(), -5 * 3600);
    EXPECT_EQ(offsets[1][0].asInt64(), kChange);
    EXPECT_EQ(offsets[1][1].asInt(), -4 * 3600);
}

}  // namespace
