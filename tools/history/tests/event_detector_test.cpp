#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ScenarioRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/tests/EventPrint.h"
#include "tools/sim/Scenario.h"

namespace {

// 2024-03-07 01:05:00 UTC; the monotonic clock starts elsewhere.
constexpr std::int64_t kUtcBase = 1'709'773'500'000;
constexpr std::int64_t kSteadyBase = 5'000'000;

Moment at_second(double t) {
    const auto ms = static_cast<std::int64_t>(t * 1000);
    return {kUtcBase + ms, kSteadyBase + ms};
}

HistoryEvent event(EventKind kind, double t, const char* signal = "") {
    HistoryEvent e;
    e.kind = kind;
    e.at_ms = at_second(t).utc_ms;
    e.confirmed_ms = e.at_ms;
    e.signal = signal;
    return e;
}

// These cases are about what a change means, not how long it must hold.
EventDetector::Options immediate() {
    EventDetector::Options options;
    options.confirm = ConfirmDelays::none();
    return options;
}

HistoryEvent lasting(HistoryEvent e, std::int64_t length_ms) {
    e.length_ms = length_ms;
    return e;
}

HistoryEvent change(EventKind kind, double t, unsigned from, const char* from_text, unsigned to,
                    const char* to_text) {
    HistoryEvent e =
        event(kind, t, kind == EventKind::ats_state ? "ATS运行状态" : "控制器运行状态");
    e.from = from;
    e.to = to;
    e.from_text = from_text;
    e.to_text = to_text;
    return e;
}

HistoryEvent controller(double t, unsigned from, const char* from_text, unsigned to,
                        const char* to_text) {
    return change(EventKind::controller_state, t, from, from_text, to, to_text);
}

HistoryEvent ats(double t, unsigned from, const char* from_text, unsigned to, const char* to_text) {
    return change(EventKind::ats_state, t, from, from_text, to, to_text);
}

std::string describe(const std::vector<HistoryEvent>& events) {
    const ZoneGuard zone("UTC0");
    std::string text;
    for (const HistoryEvent& e : events) text += "\n  " + event_line(e, Zone::utc);
    return text;
}

// One cycle of the simulator's default scenario, a round a second, read by
// the documented register map; then the line goes quiet for 16 s with a tick
// every second, and one more round comes.
std::vector<HistoryEvent> run_scenario(
    const std::function<std::vector<HistoryEvent>(const Moment&, const Vorlan_Data_t*)>& feed) {
    std::vector<HistoryEvent> all;
    auto take = [&](std::vector<HistoryEvent> events) {
        all.insert(all.end(), events.begin(), events.end());
    };
    sim::Scenario scenario(1);
    for (int t = 0; t <= 230; ++t) {
        if (t > 0) scenario.advance();
        const Vorlan_Data_t record = record_of_image(scenario.render());
        take(feed(at_second(t), &record));
        take(feed(at_second(t + 0.5), nullptr));
    }
    for (int t = 231; t <= 245; ++t) {
        scenario.advance();
        take(feed(at_second(t), nullptr));
    }
    scenario.advance();
    const Vorlan_Data_t record = record_of_image(scenario.render());
    take(feed(at_second(246), &record));
    return all;
}

// Worked out from the scenario's table of phases: mains fail at 30 s and
// return at 155 s; the engine turns from 55 s (crank disconnect speed) to
// 227 s, 90 s of them at 76 kW on load (6,840 kWs: one kWh on the counter),
// and the running-time counter advances after each running second.
std::vector<HistoryEvent> expected_scenario_events() {
    using K = EventKind;
    HistoryEvent stop = lasting(event(K::generator_stop, 227, "机组运行"), 172'000);
    stop.run_counted_s = 171;
    stop.energy_counted = 1;
    return {
        event(K::alarm_cleared, 30, "市电带载"),
        event(K::mains_failure, 30, "市电故障"),
        controller(40, 0, "待机", 1, "预热"),
        controller(45, 1, "预热", 2, "燃油输出"),
        // The battery sags under the starter.
        event(K::alarm_set, 50, "公共报警"),
        event(K::alarm_set, 50, "公共警告报警"),
        event(K::alarm_set, 50, "电池欠压警告"),
        controller(50, 2, "燃油输出", 3, "起动"),
        event(K::alarm_cleared, 55, "公共报警"),
        event(K::alarm_cleared, 55, "公共警告报警"),
        event(K::alarm_cleared, 55, "电池欠压警告"),
        event(K::generator_start, 55, "机组运行"),
        controller(55, 3, "起动", 5, "安全延时"),
        controller(65, 5, "安全延时", 6, "开机怠速"),
        controller(75, 6, "开机怠速", 7, "高速暖机"),
        controller(90, 7, "高速暖机", 8, "等待帯载"),
        ats(90, 3, "市电合闸", 2, "转换间隔"),
        event(K::alarm_set, 95, "发电带载"),
        controller(95, 8, "等待帯载", 9, "正常运行"),
        ats(95, 2, "转换间隔", 0, "发电合闸"),
        lasting(event(K::mains_return, 155, "市电故障"), 125'000),
        event(K::alarm_cleared, 185, "发电带载"),
        ats(185, 0, "发电合闸", 2, "转换间隔"),
        event(K::alarm_set, 190, "市电带载"),
        controller(190, 9, "正常运行", 10, "高速散热"),
        ats(190, 2, "转换间隔", 3, "市电合闸"),
        controller(210, 10, "高速散热", 11, "停机怠速"),
        controller(220, 11, "停机怠速", 13, "等待停稳"),
        stop,
        controller(230, 13, "等待停稳", 0, "待机"),
        lasting(event(K::line_lost, 240), 10'000),
        lasting(event(K::line_restored, 246), 16'000),
    };
}

TEST(EventDetector, TheDefaultScenarioGivesItsStartSequenceWithLengths) {
    EventDetector detector(immediate());
    const std::vector<HistoryEvent> events =
        run_scenario([&](const Moment& at, const Vorlan_Data_t* record) {
            return record ? detector.record(at, *record) : detector.tick(at);
        });
    const std::vector<HistoryEvent> expected = expected_scenario_events();
    EXPECT_EQ(events, expected) << "got:" << describe(events)
                                << "\nexpected:" << describe(expected);
}

Vorlan_Data_t with(std::function<void(Vorlan_Data_t&)> change_record) {
    Vorlan_Data_t record{};
    change_record(record);
    return record;
}

TEST(EventDetector, EdgeCases) {
    using K = EventKind;
    const Vorlan_Data_t zero{};
    const struct Case {
        const char* name;
        std::function<std::vector<HistoryEvent>(EventDetector&)> run;
        std::vector<HistoryEvent> expected;
    } cases[] = {
        {"any byte but 0 sets an alarm flag",
         [&](EventDetector& d) {
             auto events = d.record(at_second(0), zero);
             int t = 0;
             for (const int value : {2, 255, 1, 0}) {
                 const auto more = d.record(at_second(++t), with([&](Vorlan_Data_t& r) {
                                                r.gen_over_current_shutdown =
                                                    static_cast<std::uint8_t>(value);
                                            }));
                 events.insert(events.end(), more.begin(), more.end());
             }
             return events;
         },
         {event(K::alarm_set, 1, "发电过流停机"), event(K::alarm_cleared, 4, "发电过流停机")}},
        {"what the first record shows already is no event, and an end without its start has no "
         "length",
         [&](EventDetector& d) {
             auto events = d.record(at_second(0), with([](Vorlan_Data_t& r) {
                                        r.mains_failure = 1;
                                        r.genset_running = 1;
                                        r.common_alarm = 1;
                                    }));
             const auto more = d.record(at_second(1), zero);
             events.insert(events.end(), more.begin(), more.end());
             return events;
         },
         {event(K::alarm_cleared, 1, "公共报警"), event(K::mains_return, 1, "市电故障"),
          event(K::generator_stop, 1, "机组运行")}},
        {"states outside their tables show the invalid text",
         [&](EventDetector& d) {
             d.record(at_second(0), with([](Vorlan_Data_t& r) { r.ats_state = 3; }));
             return d.record(at_second(1), with([](Vorlan_Data_t& r) {
                                 r.controller_state = 15;
                                 r.ats_state = 1;
                             }));
         },
         {controller(1, 0, "待机", 15, "无效值"), ats(1, 3, "市电合闸", 1, "无效值")}},
        {"lengths come from the monotonic clock, not from a clock set back",
         [&](EventDetector& d) {
             d.record(at_second(0), zero);
             d.record(at_second(1), with([](Vorlan_Data_t& r) { r.mains_failure = 1; }));
             const Moment set_back{at_second(-3600).utc_ms, at_second(9).steady_ms};
             return d.record(set_back, zero);
         },
         {lasting(event(K::mains_return, -3600, "市电故障"), 8'000)}},
        {"the line is lost once, after the timeout from the first tick",
         [&](EventDetector& d) {
             std::vector<HistoryEvent> events;
             for (const double t : {0.0, 9.999, 10.0, 20.0}) {
                 const auto more = d.tick(at_second(t));
                 events.insert(events.end(), more.begin(), more.end());
             }
             const auto more = d.record(at_second(21), zero);
             events.insert(events.end(), more.begin(), more.end());
             return events;
         },
         {lasting(event(K::line_lost, 10), 10'000), lasting(event(K::line_restored, 21), 21'000)}},
        {"a round after a gap that no tick saw reports the loss it missed",
         [&](EventDetector& d) {
             d.record(at_second(0), zero);
             return d.record(at_second(25), zero);
         },
         {lasting(event(K::line_lost, 10), 10'000), lasting(event(K::line_restored, 25), 25'000)}},
        {"rounds a little apart keep the line",
         [&](EventDetector& d) {
             std::vector<HistoryEvent> events;
             for (int t = 0; t < 60; t += 9) {
                 d.tick(at_second(t + 8.9));
                 const auto more = d.record(at_second(t + 9), zero);
                 events.insert(events.end(), more.begin(), more.end());
             }
             return events;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventDetector detector(immediate());
        const std::vector<HistoryEvent> events = c.run(detector);
        EXPECT_EQ(events, c.expected) << "got:" << describe(events);
    }

    EventDetector::Options quick_options = immediate();
    quick_options.line_timeout = std::chrono::milliseconds(3000);
    EventDetector quick(quick_options);
    quick.record(at_second(0), zero);
    EXPECT_TRUE(quick.tick(at_second(2.999)).empty());
    EXPECT_EQ(quick.tick(at_second(3)),
              (std::vector<HistoryEvent>{lasting(event(K::line_lost, 3), 3000)}));
    EXPECT_TRUE(quick.line_lost());
}

TEST(HistoryRecorder, StoresEachEventWithItsRecordAndTellsItAsItHappens) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    std::vector<HistoryEvent> told;
    HistoryRecorder recorder(store, immediate(), [&](const HistoryEvent& e) { told.push_back(e); });
    std::int64_t round = 0;
    run_scenario([&](const Moment& at, const Vorlan_Data_t* record) {
        const StoreResult result =
            record ? recorder.saved(at, ++round, reinterpret_cast<const unsigned char*>(record),
                                    sizeof *record, LineFigures{22, 0, 551.0})
                   : recorder.tick(at);
        EXPECT_TRUE(result.ok()) << result.message;
        return std::vector<HistoryEvent>{};
    });
    const std::vector<HistoryEvent> expected = expected_scenario_events();
    EXPECT_EQ(told, expected);

    std::vector<HistoryEvent> stored;
    ASSERT_TRUE(store
                    .read_events({},
                                 [&](const HistoryEvent& e) {
                                     stored.push_back(e);
                                     return true;
                                 })
                    .ok());
    EXPECT_EQ(stored, expected);
    std::int64_t records = 0;
    ASSERT_TRUE(store.count_records({}, records).ok());
    EXPECT_EQ(records, 232);

    // What is not a record is refused by name and shows no event.
    const unsigned char short_record[130] = {};
    const StoreResult refused =
        recorder.saved(at_second(300), ++round, short_record, sizeof short_record);
    EXPECT_EQ(refused.outcome, StoreOutcome::bad_record);
    EXPECT_EQ(told.size(), expected.size());
}

TEST(EventLine, SaysWhatHappenedOnOneLine) {
    const ZoneGuard zone(kChinaTime);
    const std::vector<HistoryEvent> events = expected_scenario_events();
    const auto line_of = [&](EventKind kind) {
        for (const HistoryEvent& e : events)
            if (e.kind == kind) return event_line(e, Zone::local);
        return std::string("none");
    };
    EXPECT_EQ(line_of(EventKind::mains_failure),
              "2024-03-07T09:05:30.000+08:00 mains failure (市电故障)");
    EXPECT_EQ(line_of(EventKind::mains_return),
              "2024-03-07T09:07:35.000+08:00 mains return (市电故障) after 2 min 5 s");
    EXPECT_EQ(line_of(EventKind::generator_stop),
              "2024-03-07T09:08:47.000+08:00 generator stop (机组运行) after 2 min 52 s, "
              "running time +2 min 51 s, energy +1");
    EXPECT_EQ(line_of(EventKind::alarm_set), "2024-03-07T09:05:50.000+08:00 alarm set: 公共报警");
    EXPECT_EQ(line_of(EventKind::ats_state),
              "2024-03-07T09:06:30.000+08:00 ATS state (ATS运行状态): 市电合闸 -> 转换间隔");
    EXPECT_EQ(line_of(EventKind::line_lost),
              "2024-03-07T09:09:00.000+08:00 line lost: no completed round for 10 s");
    EXPECT_EQ(line_of(EventKind::line_restored),
              "2024-03-07T09:09:06.000+08:00 line restored after 16 s");
    HistoryEvent unseen = event(EventKind::generator_stop, 0, "机组运行");
    EXPECT_EQ(event_line(unseen, Zone::utc),
              "2024-03-07T01:05:00.000Z generator stop (机组运行), its start not seen");
    EXPECT_EQ(duration_text(850), "850 ms");
    EXPECT_EQ(duration_text(12'500), "12.5 s");
    EXPECT_EQ(duration_text(3'603'000), "1 h 0 min 3 s");
}

}  // namespace
