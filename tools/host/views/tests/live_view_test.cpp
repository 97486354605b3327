// The console's view of rounds, made in-process on a clock of the test's own
// from snapshot texts written as the driver writes them (SnapshotLine): what
// a round costs is counted (moments in the trend, views made), never timed.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/console/MetricsMerge.h"
#include "tools/history/SnapshotLine.h"
#include "tools/host/views/LiveViewBuilder.h"
#include "vorlan/signal_names.h"

using line::RoundEnd;
using line::RoundReport;
using line::StatsSnapshot;

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

Json::Value parse(const std::string& text) {
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

// The snapshot text of a record with this battery voltage and, so that a view
// shows which round it is of, the round's number as the generator's phase A.
std::string snapshot(std::uint16_t battery_tenths, std::uint16_t gen_ua) {
    static SnapshotLine line;
    Vorlan_Data_t record{};
    record.battery_voltage = battery_tenths;
    record.gen_ua = gen_ua;
    std::string text;
    line.append(record, text);
    return text;
}

// A snapshot of only the member a trend test looks at: the trend takes
// nothing else from it, and a hundred thousand rounds parse in a moment.
std::string battery_only(double volts) {
    Json::Value snapshot(Json::objectValue);
    snapshot[signal_name::battery_voltage] = volts;
    return Json::writeString(Json::StreamWriterBuilder(), snapshot);
}

RoundReport completed_round(int number) {
    RoundReport report;
    report.number = number;
    report.end = RoundEnd::completed;
    return report;
}

std::vector<QueryValue> values() { return {{"value", true, 1.0f, {}}}; }

// A completed round's facts as the round loop makes them of this text.
std::shared_ptr<const RoundFacts> facts(const std::string& text, std::vector<QueryValue> values) {
    auto round = std::make_shared<RoundFacts>();
    round->report = completed_round(1);
    round->snapshot = text;
    round->values = std::move(values);
    return round;
}

StatsSnapshot no_stats() { return {}; }

// Each row of the page's table says what kind of fact it shows, so that a
// fault and a status flag that is merely set can look different.
TEST(LiveView, TableRowsCarryTheirKind) {
    static SnapshotLine line;
    Vorlan_Data_t record{};
    record.mains_on_load = 1;
    record.mains_failure = 1;
    record.common_warning = 1;
    std::string text;
    line.append(record, text);
    LiveViewBuilder builder;
    builder.completed(facts(text, values()), kStartMs);
    const Json::Value page = parse(builder.view(completed_round(1), {}, kStartMs)->page_json);
    std::map<std::string, Json::Value> rows;
    for (const Json::Value& row : page["table"]) rows[row["name"].asString()] = row;
    // Set, on load is the genset working as it should; the mains gone is the
    // fault that matters most. Marked by kind, not by the member's rule.
    const struct {
        const char* name;
        const char* kind;
        bool alarm;
        bool headline;
    } cases[] = {
        {signal_name::mains_on_load, "status", false, false},
        {signal_name::mains_failure, "fault", true, true},
        {signal_name::common_warning, "warning", true, false},
        {signal_name::common_shutdown, "fault", false, false},
        {signal_name::battery_voltage, "measurement", false, false},
        {signal_name::ats_state, "state", false, false},
        {signal_name::energy, "counter", false, false},
        {signal_name::update_time, "stamp", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rows.count(c.name), 1u);
        EXPECT_EQ(rows[c.name]["kind"].asString(), c.kind);
        EXPECT_EQ(rows[c.name]["headline"].asBool(), c.headline);
        EXPECT_EQ(rows[c.name]["alarm"].asBool(), c.alarm);
    }
}

// Rounds at a steady pace, a few of them with the battery off its level, and
// the trend looked at after some of them. The trend holds no more moments
// than its bound at round 10 as at round 100,000, spans the last ten minutes,
// and keeps the lowest and the highest value of every stretch it cuts down.
TEST(LiveView, TrendStaysBoundedAndKeepsExtremes) {
    const std::string level = battery_only(24.1);
    struct Case {
        const char* what;
        std::int64_t pace_ms;
        int rounds;
    } cases[] = {
        {"--interval 0 on the simulator's line", 84, 100'000},
        {"one round a second", 1000, 10'000},
        {"a round every 20 ms", 20, 40'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t window_rounds = LiveTrend::kWindowMs / c.pace_ms;
        // A dip eight minutes before the end, a peak in the last round but
        // one, and a dip deeper still that is out of the window by the end.
        struct Off {
            int round;
            double volts;
        } const offs[] = {
            {c.rounds - static_cast<int>(window_rounds * 8 / 10), 5.0},
            {c.rounds - 1, 30.0},
            {c.rounds - static_cast<int>(window_rounds * 11 / 10), 3.0},
        };
        const int looks[] = {10, 1000, 4000, 10'000, 40'000, 100'000};

        LiveViewBuilder builder;
        for (int round = 1; round <= c.rounds; ++round) {
            const std::int64_t at = kStartMs + round * c.pace_ms;
            const Off* off = std::find_if(std::begin(offs), std::end(offs),
                                          [&](const Off& o) { return o.round == round; });
            builder.completed(
                facts(off == std::end(offs) ? level : battery_only(off->volts), values()), at);
            if (std::find(std::begin(looks), std::end(looks), round) == std::end(looks) &&
                round != c.rounds)
                continue;

            const Json::Value trend =
                parse(builder.view(completed_round(round), {}, at)->trend_json);
            const Json::Value& times = trend["times"];
            ASSERT_GE(times.size(), 1u) << "round " << round;
            EXPECT_LE(times.size(), LiveTrend::kMaxMoments) << "round " << round;
            const Json::Value& battery = trend["series"][signal_name::battery_voltage];
            EXPECT_EQ(battery.size(), times.size()) << "round " << round;
            const std::int64_t first = times[0].asInt64();
            EXPECT_EQ(times[times.size() - 1].asInt64(), at) << "round " << round;
            EXPECT_GE(first, at - LiveTrend::kWindowMs - LiveTrend::kSliceMs) << "round " << round;
            if (round > window_rounds + 1) {
                EXPECT_LE(first, at - LiveTrend::kWindowMs + c.pace_ms)
                    << "round " << round << ": less than the window";
            }
            if (round != c.rounds) continue;
            double lowest = 1e9, highest = -1e9;
            for (const Json::Value& v : battery) {
                lowest = std::min(lowest, v.asDouble());
                highest = std::max(highest, v.asDouble());
            }
            EXPECT_NEAR(lowest, 5.0, 1e-6) << "the dip in the window is lost";
            EXPECT_NEAR(highest, 30.0, 1e-6) << "the peak is lost";
        }
    }
}

// The plots carry the controller's tenths as it sent them: 27.1 V, not the
// driver's single-precision 27.100000381469727 cut to ten digits.
TEST(LiveView, TrendValuesAreTheControllersDecimals) {
    LiveViewBuilder builder;
    builder.completed(facts(snapshot(271, 230), values()), kStartMs);
    const std::string text = builder.view(completed_round(1), {}, kStartMs)->trend_json;
    const Json::Value trend = parse(text);
    EXPECT_EQ(trend["series"][signal_name::battery_voltage][0].asDouble(), 27.1) << text;
    EXPECT_EQ(text.find("27.100"), std::string::npos) << text;
    EXPECT_NE(text.find("230"), std::string::npos) << text;
}

HistoryEvent mains_failure(std::int64_t at) {
    HistoryEvent event;
    event.kind = EventKind::mains_failure;
    event.at_ms = at;
    event.signal = signal_name::mains_failure;
    return event;
}

// Rounds and events hand the board what their views are made of; a view is
// made only when one is asked for, once however often it is asked for, with
// the statistics taken then, and an event between rounds changes its events
// and nothing else.
TEST(LiveView, ViewsAreMadeWhenAskedForAndEventsRebuildNothing) {
    LiveViewBuilder builder;
    LiveBoard board;
    int stats_taken = 0;
    const auto stats = [&stats_taken] {
        ++stats_taken;
        return StatsSnapshot{};
    };
    constexpr int kRounds = 1000;
    int events = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const std::int64_t at = kStartMs + round * 84;
        builder.completed(facts(snapshot(241, static_cast<std::uint16_t>(round)), values()), at);
        board.publish(builder.round(completed_round(round), stats, at));
        if (round % 100 == 0) {
            builder.event(mains_failure(at + 1));
            board.publish(builder.round(completed_round(round), stats, at + 1));
            ++events;
        }
    }
    EXPECT_EQ(board.made(), 0u) << "views made that no one asked for";
    EXPECT_EQ(stats_taken, 0);

    const std::shared_ptr<const LiveView> view = board.latest();
    EXPECT_EQ(board.made(), 1u);
    EXPECT_EQ(stats_taken, 1);
    EXPECT_EQ(view->round, kRounds);
    EXPECT_EQ(parse(view->page_json)["events"].size(), static_cast<Json::ArrayIndex>(events));
    EXPECT_EQ(parse(view->snapshot)[signal_name::gen_ua].asInt(), kRounds);
    for (int ask = 0; ask < 10; ++ask) EXPECT_EQ(board.latest(), view) << "made again";
    EXPECT_EQ(board.made(), 1u);
    EXPECT_EQ(stats_taken, 1);

    builder.event(mains_failure(kStartMs + kRounds * 84 + 2));
    board.publish(builder.round(completed_round(kRounds), stats, kStartMs + kRounds * 84 + 2));
    const std::shared_ptr<const LiveView> after = board.latest();
    EXPECT_EQ(board.made(), 2u);
    EXPECT_EQ(parse(after->events_json)["events"].size(),
              static_cast<Json::ArrayIndex>(events + 1));
    EXPECT_EQ(after->trend_json, view->trend_json) << "the event changed the trend";
    EXPECT_EQ(after->snapshot, view->snapshot);
    EXPECT_EQ(after->values_json, view->values_json);
}

// A view made after later rounds came in shows its own round: what it is made
// of (the statistics aside) is taken when its round ends, and the rounds and
// events after change none of it.
TEST(LiveView, AViewMadeLateShowsItsOwnRound) {
    LiveViewBuilder builder;
    builder.completed(facts(snapshot(241, 5), values()), kStartMs);
    const LiveBoard::Maker fifth = builder.round(completed_round(5), no_stats, kStartMs);
    const std::string trend = builder.view(completed_round(5), {}, kStartMs)->trend_json;
    for (int round = 6; round < 100; ++round) {
        const std::int64_t at = kStartMs + (round - 5) * LiveTrend::kSliceMs / 3;
        builder.completed(facts(snapshot(120, static_cast<std::uint16_t>(round)), {}), at);
        builder.event(mains_failure(at));
    }
    const std::shared_ptr<const LiveView> view = fifth();
    EXPECT_EQ(view->round, 5);
    EXPECT_EQ(parse(view->snapshot)[signal_name::gen_ua].asInt(), 5);
    EXPECT_EQ(parse(view->values_json)["values"].size(), 1u);
    EXPECT_EQ(parse(view->events_json)["events"].size(), 0u);
    EXPECT_EQ(view->trend_json, trend);
}

// The view says the line's state as the watch gave it, and while the line is
// lost /metrics leaves the genset's values and flags out, so that a scraper
// marks them stale; the line's own figures go on being served.
TEST(LiveView, ALostLineLeavesTheGensetOutOfTheMetrics) {
    LiveViewBuilder builder;
    builder.completed(facts(snapshot(241, 5), values()), kStartMs);
    StatsSnapshot stats;
    stats.rounds.completed = 5;
    stats.rounds.last_completed =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs));

    // The watch's state at each step of a loss, taken as the console takes it.
    LineWatch watch({std::chrono::seconds(3), std::chrono::milliseconds(500)});
    watch.round_ended(completed_round(5), {kStartMs, 0});
    const LineStatus answering = watch.status({kStartMs, 0});
    RoundReport broken;
    broken.number = 6;
    broken.end = RoundEnd::timeout;
    watch.round_ended(broken, {kStartMs + 1000, 1000});
    const LineStatus failing = watch.status({kStartMs + 1000, 1000});
    const Moment lost_at{kStartMs + 12'000, 12'000};
    ASSERT_EQ(watch.tick(lost_at).size(), 1u);
    const LineStatus lost = watch.status(lost_at);

    struct Case {
        const char* what;
        const LineStatus& line;
        const char* state;
        const char* text;
        bool up;
        bool stale;
    } cases[] = {
        {"answering", answering, "answering", "Line: answering", true, false},
        {"failing", failing, "failing", "Line: failing since ", true, false},
        {"lost and stale", lost, "lost", "Line: lost since ", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto view = builder.view(broken, stats, c.line.at_ms, c.line);
        const Json::Value line = parse(view->page_json)["line"];
        EXPECT_EQ(line["state"].asString(), c.state);
        EXPECT_EQ(line["text"].asString().rfind(c.text, 0), 0u) << line["text"].asString();
        EXPECT_EQ(line["stale"].asBool(), c.stale);
        EXPECT_EQ(line["shown"].asString().rfind("Showing round 5, ", 0), 0u)
            << line["shown"].asString();
        const std::string& metrics = view->metrics;
        EXPECT_NE(metrics.find(c.up ? "vorlan_up 1\n" : "vorlan_up 0\n"), std::string::npos)
            << metrics;
        for (const char* genset : {"vorlan_value{", "vorlan_alarm{", "\nvorlan_run_hours_total "})
            EXPECT_EQ(metrics.find(genset) != std::string::npos, c.up) << genset << "\n" << metrics;
        for (const char* line_figure :
             {"vorlan_rounds_completed_total 5",
              "vorlan_last_completed_round_timestamp_seconds 1700000000\n",
              "vorlan_last_completed_timestamp_seconds 1700000000\n"})
            EXPECT_NE(metrics.find(line_figure), std::string::npos) << line_figure << "\n"
                                                                    << metrics;
    }
}

// Each of several controllers' views labels every series of its own with
// its slave, first; the duties (the store's) stay unlabelled; alone on the
// line nothing is labelled. Their texts merged keep each family's lines
// together under one header, as a scraper's parser wants them.
TEST(LiveView, SeveralControllersLabelTheirSeriesAndMergeByFamily) {
    DutyStatus overdue;
    overdue.service = ServiceStatus{ServiceState::overdue, -9000, -3, 1'000'000, std::nullopt};
    StatsSnapshot stats;
    stats.requests.push_back({});
    stats.requests.back().name = "coils 0-7";
    LineStatus up;
    up.condition = LineCondition::answering;
    LineStatus lost;
    lost.condition = LineCondition::lost;

    struct Case {
        const char* what;
        std::optional<int> slave;
        const LineStatus& line;
        const char* owner;  // the label every sample but the duties' starts with
        const char* up;
    } cases[] = {
        {"alone", std::nullopt, up, "", "vorlan_up 1\n"},
        {"slave 1", 1, up, "slave=\"1\"", "vorlan_up{slave=\"1\"} 1\n"},
        {"slave 2, lost", 2, lost, "slave=\"2\"", "vorlan_up{slave=\"2\"} 0\n"},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveViewBuilder builder(c.slave);
        builder.completed(facts(snapshot(241, 5), values()), kStartMs);
        // The console gives the duties to the first controller's view only.
        if (c.slave != 2) builder.duty(overdue);
        const auto view = builder.view(completed_round(1), stats, kStartMs, c.line);
        const std::string& metrics = view->metrics;
        EXPECT_NE(metrics.find(c.up), std::string::npos) << metrics;
        std::istringstream lines(metrics);
        int samples = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line[0] == '#') continue;
            ++samples;
            const std::string name = line.substr(0, line.find_first_of("{ "));
            const std::size_t brace = line.find('{');
            const std::string first =
                brace == std::string::npos ? "" : line.substr(brace + 1, std::strlen(c.owner));
            if (name.rfind("vorlan_service_", 0) == 0)
                EXPECT_EQ(brace, std::string::npos) << "a duty labelled: " << line;
            else if (*c.owner)
                EXPECT_EQ(first, c.owner) << line;
            else
                EXPECT_EQ(line.find("slave="), std::string::npos) << line;
        }
        EXPECT_GT(samples, 10) << metrics;
        const Json::Value tile = parse(view->tile_json);
        EXPECT_EQ(tile["slave"].asInt(), c.slave.value_or(0));
        EXPECT_EQ(tile["state"].asString(), line_condition_name(c.line.condition));
        EXPECT_EQ(tile["round"].asInt(), 1);
        if (c.slave) texts.push_back(metrics);
    }

    const std::string merged = merged_metrics({texts[0], texts[1]});
    // Every sample of both, none twice.
    const auto samples_of = [](const std::string& text) {
        std::multiset<std::string> samples;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line[0] != '#') samples.insert(line);
        return samples;
    };
    std::multiset<std::string> expected = samples_of(texts[0]);
    for (const std::string& sample : samples_of(texts[1])) expected.insert(sample);
    EXPECT_EQ(samples_of(merged), expected) << merged;
    const std::string both =
        "# TYPE vorlan_up gauge\nvorlan_up{slave=\"1\"} 1\n"
        "vorlan_up{slave=\"2\"} 0\n";
    EXPECT_NE(merged.find(both), std::string::npos) << merged;
    // One header a family; each family's samples right under it.
    std::map<std::string, int> types;
    std::string current;
    std::istringstream lines(merged);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# TYPE ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(++types[current], 1) << "a second header for " << current;
        } else if (line[0] != '#') {
            EXPECT_EQ(line.substr(0, line.find_first_of("{ ")), current) << line;
        }
    }
}

// The duties are shown as they stood when the round's view was left on the
// board, on the page and in /metrics; what is not planned or seen is absent.
TEST(LiveView, TheDutiesStandOnThePageAndInTheMetrics) {
    DutyStatus none;
    DutyStatus overdue;
    overdue.service = ServiceStatus{ServiceState::overdue, -9000, -3, 1'000'000, std::nullopt};
    DutyStatus exercised;
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = kStartMs;
    run.length_ms = 1'200'000;
    run.load_mean_kw = 41.5;
    run.load_peak_kw = 64;
    run.reached_normal = true;
    exercised.exercise = ExerciseStatus{kStartMs + 7 * 86'400'000LL, run, false};
    struct Case {
        const char* what;
        const DutyStatus& duty;
        const char* page;  // the duty's member on the page; "" for none
        std::vector<std::string> metrics;
        std::vector<std::string> absent;
    } cases[] = {
        {"nothing planned or seen", none, "", {}, {"vorlan_service_", "vorlan_exercise_"}},
        {"a service overdue",
         overdue,
         "service",
         {"vorlan_service_left_hours -2.5\n", "vorlan_service_left_days -3\n",
          "vorlan_service_due 1\n", "vorlan_service_overdue 1\n"},
         {"vorlan_service_last_timestamp_seconds", "vorlan_exercise_"}},
        {"an exercise planned and run",
         exercised,
         "exercise",
         {"vorlan_exercise_next_due_timestamp_seconds 1700604800\n",
          "vorlan_exercise_last_timestamp_seconds 1700000000\n",
          "vorlan_exercise_last_duration_seconds 1200\n",
          "vorlan_exercise_last_load_mean_kw 41.5\n", "vorlan_exercise_last_load_peak_kw 64\n",
          "vorlan_exercise_last_reached_normal 1\n", "vorlan_exercise_running 0\n"},
         {"vorlan_service_"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveViewBuilder builder;
        builder.completed(facts(snapshot(241, 5), values()), kStartMs);
        builder.duty(c.duty);
        const LiveBoard::Maker make = builder.round(
            completed_round(5), [] { return StatsSnapshot{}; }, kStartMs);
        builder.duty(overdue);  // after the round: not in its view
        const auto view = make();
        const Json::Value page = parse(view->page_json);
        EXPECT_EQ(page.isMember("duty"), *c.page != '\0');
        if (*c.page) {
            EXPECT_EQ(page["duty"].getMemberNames(), std::vector<std::string>{c.page});
            EXPECT_FALSE(page["duty"][c.page]["text"].asString().empty());
        }
        for (const std::string& line : c.metrics)
            EXPECT_NE(view->metrics.find(line), std::string::npos) << line << view->metrics;
        for (const std::string& name : c.absent)
            EXPECT_EQ(view->metrics.find(name), std::string::npos) << name << view->metrics;
    }
}

// Workers make and take views while the rounds go on (run under TSan): each
// view they get is whole, of one round throughout.
TEST(LiveView, WorkersTakeViewsWhileRoundsGoOn) {
    LiveViewBuilder builder;
    LiveBoard board;
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    std::atomic<int> torn{0}, seen{0};
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int ask = 0; ask < 100 || !done; ++ask) {
                const std::shared_ptr<const LiveView> view = board.latest();
                if (view->round == 0) continue;
                ++seen;
                const Json::Value values = parse(view->values_json);
                const Json::Value page = parse(view->page_json);
                if (values["round"].asInt() != view->round ||
                    page["round"].asInt() != view->round ||
                    parse(view->snapshot)[signal_name::gen_ua].asInt() != view->round)
                    ++torn;
                if (done) break;
            }
        });
    for (int round = 1; round <= kRounds; ++round) {
        const std::int64_t at = kStartMs + round * 84;
        builder.completed(facts(snapshot(241, static_cast<std::uint16_t>(round)), values()), at);
        board.publish(builder.round(completed_round(round), no_stats, at));
        if (round % 10 == 0) {
            builder.event(mains_failure(at));
            board.publish(builder.round(completed_round(round), no_stats, at));
        }
    }
    done = true;
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(torn.load(), 0) << "of " << seen.load() << " views";
    EXPECT_EQ(board.latest()->round, kRounds);
}

}  // namespace
