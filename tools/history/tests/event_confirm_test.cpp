/*
 * Checks how long a change must hold before the event detector tells it, and when the detector
 * calls the line lost. The cases play timed rounds into a fresh EventDetector, gather the events
 * returned by each call and mostly compare them as text in script seconds. One table of signal
 * kinds with their default delays drives the scripted cases, and the last test plays the same
 * script with delays read from JSON. The calls go in time order, as a detector carries its waits
 * from one call to the next.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ZoneGuard.h"
#include "tools/history/EventDetector.h"
#include "vorlan/record_fields.h"

namespace {

// 2024-03-07 01:05:00 UTC; the monotonic clock starts elsewhere. Rounds come
// a second apart on this clock alone.
constexpr std::int64_t kUtcBase = 1'709'773'500'000;
constexpr std::int64_t kSteadyBase = 5'000'000;

// Both clocks advance together from their own bases: second 20 is kUtcBase + 20,000 on one and
// 5,020,000 on the other.
Moment at_second(int t) { return {kUtcBase + t * 1000LL, kSteadyBase + t * 1000LL}; }

// One line per event: what, which, when it began and when it was confirmed,
// in seconds of the script.
std::string seen(const HistoryEvent& e) {
    const auto second = [](std::int64_t utc_ms) {
        // The division drops any part of a second.
        return std::to_string((utc_ms - kUtcBase) / 1000);
    };
    // Line events have an empty signal, which leaves two spaces in a row; the expected strings of
    // the line-loss tests repeat them.
    return std::string(event_kind_name(e.kind)) + " " + e.signal + " began " + second(e.at_ms) +
           " confirmed " + (e.confirmed_ms ? second(*e.confirmed_ms) : "none");
}

std::string seen(const std::vector<HistoryEvent>& events) {
    std::string text;
    for (const HistoryEvent& e : events) text += seen(e) + "\n";
    return text;
}

// A watched member of each kind, its events and the delays a site gets by default.
struct Kind {
    const char* what;
    std::function<void(Vorlan_Data_t&)> set;  // the member set or changed; zero is its other state
    // The controller state has one event kind for both directions, so these two may be equal.
    EventKind on, off;
    const char* signal;
    // They repeat the detector's own defaults, so a default changed there must be changed here too
    // or the first test fails.
    int set_s, clear_s;
};

const Kind kKinds[] = {
    {"a fault flag", [](Vorlan_Data_t& r) { r.gen_over_current_shutdown = 1; },
     EventKind::alarm_set, EventKind::alarm_cleared, "发电过流停机", 0, 0},
    {"a warning flag", [](Vorlan_Data_t& r) { r.battery_under_voltage = 1; }, EventKind::alarm_set,
     EventKind::alarm_cleared, "电池欠压警告", 5, 5},
    {"a status flag", [](Vorlan_Data_t& r) { r.mains_on_load = 1; }, EventKind::alarm_set,
     EventKind::alarm_cleared, "市电带载", 0, 0},
    {"the mains", [](Vorlan_Data_t& r) { r.mains_failure = 1; }, EventKind::mains_failure,
     EventKind::mains_return, "市电故障", 5, 5},
    {"the generator", [](Vorlan_Data_t& r) { r.genset_running = 1; }, EventKind::generator_start,
     EventKind::generator_stop, "机组运行", 0, 0},
    {"the controller state", [](Vorlan_Data_t& r) { r.controller_state = 1; },
     EventKind::controller_state, EventKind::controller_state, "控制器运行状态", 0, 0},
};

// A round a second: the baseline, then a glitch on that lasts one second
// less than the set delay, the member on for good from 20 s, a glitch off
// one second shorter than the clear delay, and off for good from 60 s.
// A delay of 0 has no glitch shorter than it: those rounds show nothing.
std::vector<HistoryEvent> run_script(const Kind& kind, EventDetector& detector, int set_s,
                                     int clear_s) {
    // The script has room for a set delay up to 18 s and a clear delay up to 19 s. Beyond that a
    // glitch runs into the lasting change at 20 s or 60 s and is no longer separate from it.
    Vorlan_Data_t on{};
    kind.set(on);
    const Vorlan_Data_t off{};
    const auto state_at = [&](int t) -> const Vorlan_Data_t& {
        // With set_s = 5 the member is on from 1 to 5 and off at 6, the very round that would have
        // confirmed it.
        if (t >= 1 && t <= set_s) return on;  // seen from 1 to set_s: held set_s - 1 seconds
        if (t >= 20 && t < 40) return on;
        // With clear_s = 5 it is off from 40 to 44 and on again at 45; with 0 it stays on
        // throughout.
        if (t >= 40 && t < 60) return t - 40 < clear_s ? off : on;
        return off;
    };
    std::vector<HistoryEvent> events;
    for (int t = 0; t <= 80; ++t) {
        const std::vector<HistoryEvent> more = detector.record(at_second(t), state_at(t));
        events.insert(events.end(), more.begin(), more.end());
    }
    return events;
}

// The glitches must leave no line, so two events remain. For the warning flag, with 5 s each way,
// they are 20 confirmed 25 and 60 confirmed 65.
std::string expected(const Kind& kind, int set_s, int clear_s) {
    HistoryEvent on;
    on.kind = kind.on;
    on.signal = kind.signal;
    on.at_ms = at_second(20).utc_ms;
    on.confirmed_ms = at_second(20 + set_s).utc_ms;
    HistoryEvent off = on;
    off.kind = kind.off;
    off.at_ms = at_second(60).utc_ms;
    off.confirmed_ms = at_second(60 + clear_s).utc_ms;
    return seen(std::vector<HistoryEvent>{on, off});
}

TEST(EventConfirmation, AGlitchShorterThanItsDelayIsNoEventAndAChangeThatHoldsIsOne) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        EventDetector detector;
        const std::vector<HistoryEvent> events =
            run_script(kind, detector, kind.set_s, kind.clear_s);
        EXPECT_EQ(seen(events), expected(kind, kind.set_s, kind.clear_s));
    }
}

TEST(EventConfirmation, TheLengthsOfARunAndAnOutageAreFromBeginningToBeginning) {
    for (const Kind& kind : kKinds) {
        if (kind.off != EventKind::mains_return && kind.off != EventKind::generator_stop) continue;
        SCOPED_TRACE(kind.what);
        EventDetector detector;
        const std::vector<HistoryEvent> events =
            run_script(kind, detector, kind.set_s, kind.clear_s);
        // ASSERT leaves the test here, so events[1] is not read from a shorter list.
        ASSERT_EQ(events.size(), 2u) << seen(events);
        // 60 s less 20 s. Counting up to the confirmation of the end would give 45 s for the
        // mains.
        EXPECT_EQ(events[1].length_ms, 40'000) << seen(events);
    }
}

TEST(EventConfirmation, AStateThatMovesOnBeforeItsDelayWaitsFromItsNewValue) {
    EventDetector::Options options;
    // The state has no delay by default, so the wait under test has to be set here.
    options.confirm.overrides[VORLAN_FIELD(controller_state)] = {3'000, 3'000};
    EventDetector detector(options);
    std::vector<HistoryEvent> events;
    // The state reaches 1 at 1 s and 2 at 3 s, which starts the wait again: 2 s have passed at 5
    // and the full 3 s at 6. A wait counted from 1 would have ended by 5. The first element names
    // std::pair so that the bare braces after it take that type.
    for (const auto& [t, state] : {std::pair{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 2}}) {
        Vorlan_Data_t record{};
        record.controller_state = static_cast<std::uint16_t>(state);
        const std::vector<HistoryEvent> more = detector.record(at_second(t), record);
        events.insert(events.end(), more.begin(), more.end());
    }
    ASSERT_EQ(events.size(), 1u) << seen(events);
    EXPECT_EQ(seen(events[0]), "controller_state 控制器运行状态 began 3 confirmed 6");
    // The change is told from the last confirmed state; 1 did not hold long enough to count.
    EXPECT_EQ(events[0].from, 0u);
    EXPECT_EQ(events[0].to, 2u);
}

// The confirm delays keep their defaults here, which the fuel warning in the test of the line's
// return relies on.
EventDetector::Options lost_after(int rounds) {
    EventDetector::Options options;
    options.line_timeout = std::chrono::milliseconds(10'000);
    options.lost_after_rounds = rounds;
    return options;
}

// The loss is dated when the later of the two conditions is met. With failures at 1 and 12 the
// time is up by the tick at 11, but the second failure comes at 12; with failures at 1 and 2 the
// tick at 10 completes the time, and the one at 11 adds no second event.
TEST(LineLoss, NeedsBothItsFailedRoundsAndItsTime) {
    const struct {
        const char* what;
        std::vector<int> failed_at;  // seconds of the rounds that failed after the one at 0
        std::vector<int> ticks_at;
        const char* expected;
    } cases[] = {
        {"one failed round and a long quiet", {1}, {5, 15, 30}, ""},
        {"many failed rounds within the time", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, ""},
        {"the time passes, then the second round fails",
         {1, 12},
         {11},
         "line_lost  began 12 confirmed 12\n"},
        {"the rounds fail, then the time passes",
         {1, 2},
         {9, 10, 11},
         "line_lost  began 10 confirmed 10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventDetector detector(lost_after(2));
        detector.record(at_second(0), Vorlan_Data_t{});
        std::vector<std::pair<int, bool>> moments;  // second, failed round
        for (const int t : c.failed_at) moments.emplace_back(t, true);
        for (const int t : c.ticks_at) moments.emplace_back(t, false);
        // Puts both lists into one time order, so failures at 1 and 12 and a tick at 11 play as 1,
        // 11, 12. Within one second a tick would go first, as false sorts before true.
        std::sort(moments.begin(), moments.end());
        std::vector<HistoryEvent> events;
        for (const auto& [t, failed] : moments) {
            const std::vector<HistoryEvent> more =
                failed ? detector.failed_round(at_second(t)) : detector.tick(at_second(t));
            events.insert(events.end(), more.begin(), more.end());
        }
        EXPECT_EQ(seen(events), c.expected);
        EXPECT_EQ(detector.line_lost(), std::string(c.expected) != "");
    }
}

TEST(LineLoss, WhatChangedMeanwhileIsToldOnceAsTheLineReturns) {
    EventDetector detector(lost_after(2));
    Vorlan_Data_t before{};
    before.fuel_level_low = 1;  // a warning that waits 5 s
    detector.record(at_second(0), Vorlan_Data_t{});
    std::vector<HistoryEvent> events = detector.record(at_second(1), before);
    // The warning has not held its 5 s when the line goes; it is gone again
    // when the line returns, and the mains failed and the engine started meanwhile.
    for (int t = 2; t <= 14; ++t) {
        // The last completed round was at 1 s, so the 10 s end at 11, long after the second
        // failure at 3.
        const std::vector<HistoryEvent> more = detector.failed_round(at_second(t));
        events.insert(events.end(), more.begin(), more.end());
    }
    Vorlan_Data_t after{};
    after.mains_failure = 1;
    after.genset_running = 1;
    // The mains failure is confirmed at 15 without its usual 5 s. The rounds at 16 and 30 show the
    // same state and must not tell it again, even with those 5 s over.
    for (const int t : {15, 16, 30}) {
        const std::vector<HistoryEvent> more = detector.record(at_second(t), after);
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_EQ(seen(events),
              "line_lost  began 11 confirmed 11\n"
              "line_restored  began 15 confirmed 15\n"
              "mains_failure 市电故障 began 15 confirmed 15\n"
              "generator_start 机组运行 began 15 confirmed 15\n");
    for (const HistoryEvent& e : events) {
        const bool seen_after =
            e.kind == EventKind::mains_failure || e.kind == EventKind::generator_start;
        EXPECT_EQ(e.after_line_return, seen_after) << seen(e);
    }
    const ZoneGuard zone("UTC0");
    EXPECT_EQ(event_line(events[2], Zone::utc),
              "2024-03-07T01:05:15.000Z mains failure (市电故障), seen after the line returned");
}

Json::Value parsed(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // EXPECT, since gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

TEST(EventConfirmation, TheConfigurationsDelaysReplaceTheDefaultsOfTheirSignalsAlone) {
    // A signal may be named by its text or by its field name, and a delay may be a fraction of a
    // second.
    ConfirmDelays delays;
    ASSERT_EQ(
        read_confirm_delays(parsed(R"({"电池欠压警告": {"set": 8}, "mains_failure": {"clear": 0},
                                             "gen_over_current_shutdown": {"set": 2, "clear": 3},
                                             "genset_running": {"set": 0.5}})"),
                            delays),
        "");
    // Overridden: the side given, the other keeps its default; the rest as before.
    const struct {
        const char* what;
        // Delays as rounds a second apart can see them: 0.5 s is not yet over at 20 but is at 21,
        // so the generator counts as 1.
        int set_s, clear_s;
    } given[] = {
        {"a fault flag", 2, 3}, {"a warning flag", 8, 5}, {"a status flag", 0, 0},
        {"the mains", 5, 0},    {"the generator", 1, 0},  {"the controller state", 0, 0},
    };
    for (const auto& g : given) {
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds)
            if (std::string(k.what) == g.what) kind = &k;
        // A name that matches no row of kKinds leaves the pointer null, and the test stops before
        // using it.
        ASSERT_NE(kind, nullptr) << g.what;
        SCOPED_TRACE(g.what);
        EventDetector::Options options;
        options.confirm = delays;
        EventDetector detector(options);
        const std::vector<HistoryEvent> events = run_script(*kind, detector, g.set_s, g.clear_s);
        EXPECT_EQ(seen(events), expected(*kind, g.set_s, g.clear_s));
    }

    ConfirmDelays none = ConfirmDelays::none();
    EXPECT_EQ(none.of(VORLAN_FIELD(battery_under_voltage)), (ConfirmDelay{0, 0}));
}

}  // namespace
