/*
 * Checks the service countdown, the duty plans, the exercise schedule and the exercise watch,
 * first each by itself and then the service duties in a store. The early tests feed made-up
 * counters to a countdown, or made-up records through Bench to an event detector and the watch
 * behind it. The later ones go through HistoryRecorder into a database in a temporary directory,
 * and open it again to act out a restart. Times are made up too, so no test waits. Running time is
 * in seconds and instants are in milliseconds: kHour goes with the first, kDayMs with the second.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/JsonExpect.h"
#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/DutyLog.h"
#include "tools/history/DutyPlan.h"
#include "tools/history/EventDetector.h"
#include "tools/history/ExerciseWatch.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/ServiceCountdown.h"
#include "tools/history/StoreSchema.h"
#include "tools/history/TimeText.h"
#include "tools/history/tests/EventPrint.h"

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDayMs = 86'400'000;
// 2027-01-05T00:00:00Z, a Tuesday.
constexpr std::int64_t kTuesdayMs = 1'799'107'200'000;

std::vector<EventKind> kinds_of(const std::vector<HistoryEvent>& events) {
    std::vector<EventKind> kinds;
    for (const HistoryEvent& e : events) kinds.push_back(e.kind);
    return kinds;
}

// Events are compared as text so that a failure shows their names rather than enum numbers. No
// events give "[]".
std::string names_of(const std::vector<EventKind>& kinds) {
    std::string text;
    for (EventKind k : kinds) text += std::string(text.empty() ? "" : ", ") + event_kind_name(k);
    return "[" + text + "]";
}

// A record with the running-time counter at `seconds`.
Vorlan_Data_t counted(std::int64_t seconds) {
    // The hours are split over two 16-bit words and the rest goes into minutes and seconds: 250 h
    // and 1 s give hi 0, lo 250, 0 min, 1 s. Other fields stay zero.
    Vorlan_Data_t record{};
    const auto hours = static_cast<std::uint32_t>(seconds / 3600);
    record.run_hours_hi = static_cast<std::uint16_t>(hours >> 16);
    record.run_hours_lo = static_cast<std::uint16_t>(hours & 0xffff);
    record.run_minutes = static_cast<std::uint16_t>(seconds / 60 % 60);
    record.run_seconds = static_cast<std::uint16_t>(seconds % 60);
    return record;
}

// A plan that is refused fails the test here, and a default plan is returned so that the caller
// does not read an empty optional.
ServicePlan plan_of(const char* text) {
    std::optional<ServicePlan> plan;
    EXPECT_EQ(read_service_plan(json_of(text), plan), "");
    return plan.value_or(ServicePlan{});
}

// --- the service countdown ---------------------------------------------------

TEST(ServiceCountdown, FollowsTheRunningTimeCounterAndTellsEachStepOnce) {
    // Each case starts a new countdown and feeds it the steps in order. An event is due only when
    // the state gets worse than the worst already told, so a jump past the margin gives one event
    // and a lower reading gives none.
    struct Step {
        std::int64_t counter_s;
        std::int64_t day;  // days after the start
    };
    // The events are those of all the steps together; state, left_s and days_left are what the
    // countdown says after the last one.
    struct Case {
        const char* name;
        const char* plan;
        std::optional<ServiceRecord> last;
        ServiceState raised;  // as the store says, at a restart
        std::vector<Step> steps;
        std::vector<EventKind> events;
        ServiceState state;
        std::int64_t left_s;
        std::optional<std::int64_t> days_left;
    };
    // With this as the last service and an interval of 250 h, the next is due at 1250 h, so 1226 h
    // leaves 24 h. In days, 365 from the same start leave 25 on day 340, inside a margin of 30,
    // and -1 on day 366.
    const ServiceRecord at_1000h{1, kTuesdayMs, 1000 * kHour, "oil"};
    const Case cases[] = {
        {"far from it",
         R"({"hours": 250})",
         {},
         ServiceState::ok,
         {{100 * kHour, 0}, {120 * kHour, 1}},
         {},
         ServiceState::ok,
         130 * kHour,
         {}},
        // A tenth of the interval by default: due soon at 225 h.
        {"into the margin, then past the service",
         R"({"hours": 250})",
         {},
         ServiceState::ok,
         {{224 * kHour, 0},
          {225 * kHour, 0},
          {240 * kHour, 0},
          {250 * kHour, 0},
          {250 * kHour + 1, 0},
          {260 * kHour, 1}},
         {EventKind::service_due_soon, EventKind::service_overdue},
         ServiceState::overdue,
         -10 * kHour,
         {}},
        {"straight past: overdue only",
         R"({"hours": 250, "soonHours": 5})",
         {},
         ServiceState::ok,
         {{100 * kHour, 0}, {300 * kHour, 0}},
         {EventKind::service_overdue},
         ServiceState::overdue,
         -50 * kHour,
         {}},
        {"counted from the last service",
         R"({"hours": 250, "soonHours": 25})",
         at_1000h,
         ServiceState::ok,
         {{1200 * kHour, 0}, {1226 * kHour, 0}},
         {EventKind::service_due_soon},
         ServiceState::due_soon,
         24 * kHour,
         {}},
        {"the days run out before the hours",
         R"({"hours": 250, "days": 365, "soonDays": 30})",
         at_1000h,
         ServiceState::ok,
         {{1010 * kHour, 300}, {1011 * kHour, 340}, {1012 * kHour, 366}},
         {EventKind::service_due_soon, EventKind::service_overdue},
         ServiceState::overdue,
         238 * kHour,
         -1},
        {"a restart tells nothing the store told already",
         R"({"hours": 250})",
         {},
         ServiceState::due_soon,
         {{230 * kHour, 0}, {240 * kHour, 0}, {251 * kHour, 0}},
         {EventKind::service_overdue},
         ServiceState::overdue,
         -1 * kHour,
         {}},
        {"a counter that reads lower takes nothing back",
         R"({"hours": 250})",
         {},
         ServiceState::ok,
         {{260 * kHour, 0}, {10 * kHour, 0}, {262 * kHour, 0}},
         {EventKind::service_overdue},
         ServiceState::overdue,
         -12 * kHour,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceCountdown countdown(plan_of(c.plan), c.last, c.raised);
        std::vector<HistoryEvent> events;
        for (const Step& step : c.steps)
            for (HistoryEvent& e :
                 countdown.record(kTuesdayMs + step.day * kDayMs, step.counter_s)) {
                // Compared with the status straight after the record that raised the event, before
                // a later step can move it.
                EXPECT_EQ(e.service_left_s, countdown.status()->left_s)
                    << "the event carries the countdown";
                // The countdown needs no delay to be sure of a change, so its events are confirmed
                // at the time they happen.
                EXPECT_EQ(e.confirmed_ms, e.at_ms);
                events.push_back(e);
            }
        EXPECT_EQ(names_of(kinds_of(events)), names_of(c.events));
        // Stops the case here if there is no status, as the lines below read through it.
        ASSERT_TRUE(countdown.status());
        EXPECT_EQ(service_state_name(countdown.status()->state), service_state_name(c.state));
        EXPECT_EQ(countdown.status()->left_s, c.left_s);
        EXPECT_EQ(countdown.status()->days_left, c.days_left);
    }
}

// The interval is 100 h with a margin of 10 h. A service at 120 h moves the next one to 220 h, so
// 121 h leaves 99 h and 211 h leaves 9 h, which is inside the margin.
TEST(ServiceCountdown, AServiceStartsTheCountAgain) {
    ServiceCountdown countdown(plan_of(R"({"hours": 100})"), std::nullopt, ServiceState::ok);
    EXPECT_EQ(kinds_of(countdown.record(kTuesdayMs, 120 * kHour)),
              std::vector<EventKind>{EventKind::service_overdue});
    countdown.serviced({7, kTuesdayMs + 1000, 120 * kHour, "oil"});
    // The state goes back to ok without an event of its own.
    EXPECT_TRUE(countdown.record(kTuesdayMs + 2000, 121 * kHour).empty());
    EXPECT_EQ(countdown.status()->left_s, 99 * kHour);
    EXPECT_EQ(kinds_of(countdown.record(kTuesdayMs + 3000, 211 * kHour)),
              std::vector<EventKind>{EventKind::service_due_soon})
        << "the next service's margin is told again";
}

// --- the plans as the configuration gives them -------------------------------

TEST(DutyPlan, AWrongMemberIsNamedByItsPath) {
    // "null" stands for a duty that is not configured and is no mistake, so each case has just one
    // wrong member.
    struct Case {
        const char* service;
        const char* exercise;
        const char* wrong;  // the start of what is said
    };
    // The service cases cover a wrong type, a missing or zero interval, a margin as long as the
    // interval, a margin in days without an interval in days, and a misspelt member. The exercise
    // cases want full day names, two-digit hours up to 23, and nothing after the time.
    const Case cases[] = {
        {"[]", "null", "benchHost.service must be an object"},
        {"{}", "null", "benchHost.service.hours must be given"},
        {R"({"hours": 0})", "null", "benchHost.service.hours must be a number above 0"},
        {R"({"hours": "250"})", "null", "benchHost.service.hours must be a number above 0"},
        {R"({"hours": 250, "soonHours": 250})", "null", "benchHost.service.soonHours"},
        {R"({"hours": 250, "soonDays": 3})", "null", "benchHost.service.soonDays needs"},
        {R"({"hours": 250, "hour": 3})", "null", "benchHost.service.hour: no such member"},
        {"null", R"({"day": "Tuesday", "time": "10:00"})", "benchHost.exercise.every"},
        {"null", R"({"every": "week", "time": "10:00"})", "benchHost.exercise.day"},
        {"null", R"({"every": "week", "day": "tue", "time": "10:00"})", "benchHost.exercise.day"},
        {"null", R"({"every": "day", "day": "Tuesday", "time": "10:00"})",
         "benchHost.exercise.day is for a weekly"},
        {"null", R"({"every": "day", "time": "24:00"})", "benchHost.exercise.time"},
        {"null", R"({"every": "day", "time": "9:00"})", "benchHost.exercise.time"},
        {"null", R"({"every": "day", "time": "09:00x"})", "benchHost.exercise.time"},
        {"null", R"({"every": "day", "time": "09:00", "minutes": 0})",
         "benchHost.exercise.minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.exercise);
        std::optional<ServicePlan> service;
        std::optional<ExercisePlan> exercise;
        std::string wrong = read_service_plan(json_of(c.service), service);
        // The exercise is read only when the service had nothing wrong, so that its answer does
        // not replace the one looked for.
        if (wrong.empty()) wrong = read_exercise_plan(json_of(c.exercise), exercise);
        // Only the start has to match, which leaves the rest of the message free to change. An
        // empty answer fails, as no expected start is empty.
        EXPECT_EQ(wrong.rfind(c.wrong, 0), 0u) << wrong;
    }
}

// The plan is read from configuration JSON, then written as the text the store keeps and read
// back. Both duties must come back equal, with the defaults that were filled in.
TEST(DutyPlan, WhatIsLeftOutHasItsDefaultAndThePlanKeepsInTheStore) {
    DutyPlan plan;
    ASSERT_EQ(read_service_plan(json_of(R"({"hours": 250, "days": 365})"), plan.service), "");
    ASSERT_EQ(read_exercise_plan(json_of(R"({"every": "week", "day": "Tuesday", "time": "10:00"})"),
                                 plan.exercise),
              "");
    EXPECT_EQ(plan.service->interval_s, 250 * kHour);
    EXPECT_EQ(plan.service->soon_s, 25 * kHour);
    // A tenth of 365 is 36.5, so this tells rounding from cutting off, which would give 36.
    EXPECT_EQ(plan.service->soon_days, 37) << "a tenth of 365, rounded";
    EXPECT_EQ(plan.exercise->minutes, 20);
    const std::optional<DutyPlan> back = duty_plan_of(duty_plan_text(plan));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->service, plan.service);
    EXPECT_EQ(back->exercise, plan.exercise);
    // The reader of the stored text checks values as well as syntax: an interval of 0 gives no
    // plan, just as broken JSON does.
    EXPECT_FALSE(duty_plan_of("{\"service\": {\"interval_s\": 0}}")) << "no plan";
    EXPECT_FALSE(duty_plan_of("not json"));
}

// Options are laid over a plan already read from the configuration, and what they do not name
// stays. A margin from the file is kept only while it is shorter than the new interval: 20 h fits
// in 300 h, but 200 h does not fit in 150 h and becomes a tenth, 15 h.
TEST(DutyPlan, TheCommandLinesOptionsGoOverTheConfiguration) {
    struct Case {
        const char* what;
        const char* service;  // benchHost.service; "null" for none
        std::optional<double> hours;
        std::optional<int> days;
        const char* exercise_at;
        const char* wrong;  // the start of what is said; "" when it is taken
        std::int64_t interval_s, soon_s;
        std::optional<std::int64_t> interval_days;
        std::int64_t soon_days;
    } cases[] = {
        {"hours alone", "null", 300.0, {}, "", "", 300 * kHour, 30 * kHour, {}, 0},
        {"the file's margin kept where it fits",
         R"({"hours": 250, "soonHours": 20})",
         300.0,
         {},
         "",
         "",
         300 * kHour,
         20 * kHour,
         {},
         0},
        {"and a tenth where it does not",
         R"({"hours": 250, "soonHours": 200})",
         150.0,
         {},
         "",
         "",
         150 * kHour,
         15 * kHour,
         {},
         0},
        {"days over the file's hours",
         R"({"hours": 250})",
         {},
         180,
         "",
         "",
         250 * kHour,
         25 * kHour,
         180,
         18},
        {"days without hours",
         "null",
         {},
         180,
         "",
         "--service-days needs --service-hours",
         0,
         0,
         {},
         0},
        {"an exercise that is none",
         "null",
         {},
         {},
         "Tusday 10:00",
         "\"Tusday 10:00\" is no exercise",
         0,
         0,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DutyPlan plan;
        // "null" is accepted and leaves plan.service empty, so those cases show what the options
        // do with no service in the file.
        ASSERT_EQ(read_service_plan(json_of(c.service), plan.service), "");
        const std::string wrong = apply_duty_options(c.hours, c.days, c.exercise_at, plan);
        EXPECT_EQ(wrong.rfind(c.wrong, 0), 0u) << wrong;
        // For options that are refused only the message is checked; the plan's values are left
        // alone.
        if (*c.wrong) continue;
        ASSERT_TRUE(plan.service);
        EXPECT_EQ(plan.service->interval_s, c.interval_s);
        EXPECT_EQ(plan.service->soon_s, c.soon_s);
        EXPECT_EQ(plan.service->interval_days, c.interval_days);
        EXPECT_EQ(plan.service->soon_days, c.soon_days);
    }
    // Weekdays count from Sunday as 0, so Tuesday is 2. A length left out becomes 20 minutes. In
    // the rows that are not taken, the values after the flag are not looked at.
    const struct {
        const char* text;
        bool taken;
        ExerciseEvery every;
        int weekday, hour, minute, minutes;
    } exercises[] = {
        {"Tuesday 10:00 20", true, ExerciseEvery::week, 2, 10, 0, 20},
        {"Sunday 02:30", true, ExerciseEvery::week, 0, 2, 30, 20},
        {"daily 23:59 45", true, ExerciseEvery::day, 2, 23, 59, 45},
        {"Tuesday 10:00 20 more", false, ExerciseEvery::day, 0, 0, 0, 0},
        {"Tuesday 10:00 twenty", false, ExerciseEvery::day, 0, 0, 0, 0},
        {"Tuesday", false, ExerciseEvery::day, 0, 0, 0, 0},
        {"daily 10:00 0", false, ExerciseEvery::day, 0, 0, 0, 0},
        {"", false, ExerciseEvery::day, 0, 0, 0, 0},
    };
    for (const auto& e : exercises) {
        SCOPED_TRACE(e.text);
        // A new plan for each text, so nothing read from the one before can make a check pass.
        ExercisePlan plan;
        const std::string wrong = read_exercise_at(e.text, plan);
        EXPECT_EQ(wrong.empty(), e.taken) << wrong;
        if (!e.taken) continue;
        EXPECT_EQ(plan.every, e.every);
        // A daily exercise has no weekday to compare.
        if (e.every == ExerciseEvery::week) {
            EXPECT_EQ(plan.weekday, e.weekday);
        }
        EXPECT_EQ(plan.hour, e.hour);
        EXPECT_EQ(plan.minute, e.minute);
        EXPECT_EQ(plan.minutes, e.minutes);
    }
}

// --- the exercise schedule ---------------------------------------------------

TEST(ExerciseSchedule, DueTimesFollowTheLocalClockAcrossAWeekAndTheClockChanges) {
    // The defaults of ExercisePlan are weekly, Tuesday 10:00, 20 minutes. The tests below lean on
    // them too, so a change of default shows up here as wrong due times.
    ExercisePlan weekly;  // Tuesday 10:00
    ExercisePlan daily;
    daily.every = ExerciseEvery::day;
    daily.hour = 1;
    daily.minute = 30;
    ExercisePlan sunday_night;
    sunday_night.weekday = 0;
    sunday_night.hour = 2;
    sunday_night.minute = 30;
    // The due times are in UTC so that a change of the clocks shows: 10:00 in US Eastern is 15:00Z
    // in winter and 14:00Z in summer, while 10:00 in China stays 02:00Z.
    struct Case {
        const char* zone;
        const ExercisePlan& plan;
        const char* after;
        std::vector<const char*> due;  // the next ones, in UTC
    };
    const Case cases[] = {
        // No summer time: a week is always 168 hours.
        {kChinaTime,
         weekly,
         "2027-01-04T00:00Z",
         {"2027-01-05T02:00:00.000Z", "2027-01-12T02:00:00.000Z", "2027-01-19T02:00:00.000Z"}},
        // At the due time exactly: the next one.
        {kChinaTime, weekly, "2027-01-05T02:00Z", {"2027-01-12T02:00:00.000Z"}},
        // Late on the Tuesday: next week's.
        {kChinaTime, weekly, "2027-01-05T12:00+08:00", {"2027-01-12T02:00:00.000Z"}},
        // The clocks go forward on Sunday 14 March: 10:00 stays 10:00 local.
        {kUsEastern,
         weekly,
         "2027-03-08T00:00Z",
         {"2027-03-09T15:00:00.000Z", "2027-03-16T14:00:00.000Z", "2027-03-23T14:00:00.000Z"}},
        // And back on Sunday 7 November.
        {kUsEastern,
         weekly,
         "2027-11-01T00:00Z",
         {"2027-11-02T14:00:00.000Z", "2027-11-09T15:00:00.000Z"}},
        // 01:30 is shown twice on 7 November: one due time that day, not two.
        {kUsEastern,
         daily,
         "2027-11-06T12:00Z",
         {"2027-11-07T05:30:00.000Z", "2027-11-08T06:30:00.000Z"}},
        // 02:30 is skipped on 14 March: the due time still falls on that day.
        {kUsEastern,
         sunday_night,
         "2027-03-13T00:00Z",
         {"2027-03-14T07:30:00.000Z", "2027-03-21T06:30:00.000Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " after " + c.after);
        // Set before next_exercise_due is called, as the plan holds only a local hour and minute
        // and the zone decides the instant.
        ZoneGuard zone(c.zone);
        std::int64_t at = *parse_time(c.after);
        for (const char* due : c.due) {
            // Each due time found is the starting point for the next, so a result that is not
            // strictly later would repeat itself. For the daily plan, 05:30Z on 7 November must
            // lead to the 8th, not to 06:30Z, when the clock shows 01:30 again.
            at = next_exercise_due(c.plan, at);
            EXPECT_EQ(iso8601(at, Zone::utc), due);
        }
    }
}

// --- exercise runs -----------------------------------------------------------

// The genset as a test drives it: a record every 10 s on both clocks.
struct Genset {
    // The defaults are a stopped genset in auto mode with the mains present, so a test sets only
    // what differs.
    bool running = false;
    bool test = false;
    bool manual = false;
    bool mains = true;
    std::uint16_t state = 0;
    std::uint16_t kw = 0;
};

Vorlan_Data_t record_of(const Genset& g) {
    Vorlan_Data_t r{};
    r.genset_running = g.running;
    r.test_mode = g.test;
    r.manual_mode = g.manual;
    // Auto mode is derived from the other two, and mains_failure below from mains, so a test
    // cannot build a record whose flags contradict each other.
    r.auto_mode = !g.test && !g.manual;
    r.mains_normal = g.mains;
    r.mains_failure = !g.mains;
    r.controller_state = g.state;
    r.active_power = g.kw;
    return r;
}

// Runs a detector and a watch side by side on a clock of its own, which moves 10 s with each
// record. Tests say how long the genset stays in a state, then look at the collected events and
// the status.
class Bench {
public:
    static constexpr std::int64_t kStepMs = 10'000;

    // `recent` is what a store would hand back after a restart. Left empty, the watch knows of no
    // earlier run.
    Bench(std::optional<ExercisePlan> plan, std::int64_t start_ms,
          const std::vector<HistoryEvent>& recent = {})
        : detector_(EventDetector::Options{}), watch_(plan, start_ms, recent), at_ms_(start_ms) {}

    // `seconds` of rounds showing `g`.
    void run(const Genset& g, std::int64_t seconds) {
        // Whole rounds only: 60 s are 6 records. Zero or negative seconds give none, so `until`
        // does nothing for a time already reached.
        for (std::int64_t t = 0; t < seconds; t += kStepMs / 1000) {
            const Moment at{at_ms_, at_ms_};
            const Vorlan_Data_t r = record_of(g);
            // The detector sees each record first, because the watch takes the detector's events
            // along with it. Only what the watch returns is kept, so a test does not have to sift
            // out the detector's own.
            for (HistoryEvent& e : watch_.record(at, r, detector_.record(at, r)))
                events.push_back(e);
            at_ms_ += kStepMs;
        }
    }
    // Until the wall clock reads `utc_ms`.
    void until(const Genset& g, std::int64_t utc_ms) { run(g, (utc_ms - at_ms_) / 1000); }

    ExerciseStatus status() const { return watch_.status(); }

    std::vector<HistoryEvent> events;

private:
    EventDetector detector_;
    ExerciseWatch watch_;
    std::int64_t at_ms_;
};

// A run: `lead` s of starting (not yet normal running), then normal
// running at `kw`, `seconds` in all.
void run_for(Bench& bench, Genset g, std::int64_t seconds, std::uint16_t kw, bool normal = true) {
    // `g` is a copy, so the caller's genset stays stopped and keeps its mode. `seconds` includes
    // the 60 s of starting and has to be longer than that for the second state to appear.
    g.running = true;
    g.state = 6;  // start idle
    bench.run(g, 60);
    // Without `normal` the run stays in state 7 to its end and so never shows state 9, but still
    // carries the load.
    g.state = normal ? 9 : 7;
    g.kw = kw;
    bench.run(g, seconds - 60);
    g.running = false;
    g.state = 0;
    g.kw = 0;
    // A few stopped records, so that the watch sees the run end and can judge it.
    bench.run(g, 30);
}

TEST(ExerciseWatch, TellsAnExerciseFromTheGensetsOtherRuns) {
    // `exercise` says whether an exercise_run is told at all. A run that is too short or never
    // normal is still told, with a note saying why it does not count.
    struct Case {
        const char* name;
        Genset mode;  // as the run starts
        std::int64_t seconds;
        bool normal;
        bool exercise;
        const char* note;
    };
    Genset test, manual, automatic, test_mains_failed;
    test.test = true;
    manual.manual = true;
    test_mains_failed.test = true;
    test_mains_failed.mains = false;
    // The plan is for 20 minutes, so half of it is 600 s. A run of exactly 600 s counts and one of
    // 590 s, a single record less, does not.
    const Case cases[] = {
        {"test mode", test, 20 * 60, true, true, ""},
        {"started by hand", manual, 20 * 60, true, true, ""},
        {"auto mode: the mains' run, not an exercise", automatic, 20 * 60, true, false, ""},
        {"test mode with the mains failed", test_mains_failed, 20 * 60, true, false, ""},
        {"half the planned run counts", test, 10 * 60, true, true, ""},
        {"just under half does not", test, 10 * 60 - 10, true, true,
         "does not count: shorter than half the planned run"},
        {"never at normal running", test, 20 * 60, false, true,
         "does not count: it never reached normal running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(ExercisePlan{}, kTuesdayMs);
        // A minute of standing still first, so that the start is seen as a change; the run then
        // begins 60 s after the bench does.
        bench.run(c.mode, 60);
        run_for(bench, c.mode, c.seconds, 80, c.normal);
        if (!c.exercise) {
            EXPECT_EQ(names_of(kinds_of(bench.events)), "[]");
            continue;
        }
        ASSERT_EQ(names_of(kinds_of(bench.events)), names_of({EventKind::exercise_run}));
        const HistoryEvent& run = bench.events[0];
        EXPECT_EQ(run.at_ms, kTuesdayMs + 60'000) << "dated by its start";
        // Measured from the first running record to the first stopped one, so the 30 s of
        // standstill that follow are not in it.
        EXPECT_EQ(run.length_ms, c.seconds * 1000);
        EXPECT_EQ(run.reached_normal, c.normal);
        // A minute at 0 kW while starting, then 80 kW.
        const double rounds = static_cast<double>(c.seconds) / 10;
        ASSERT_TRUE(run.load_mean_kw && run.load_peak_kw);
        EXPECT_DOUBLE_EQ(*run.load_mean_kw, 80 * (rounds - 6) / rounds);
        EXPECT_DOUBLE_EQ(*run.load_peak_kw, 80);
        EXPECT_EQ(run.note, c.note);
    }
}

// Each case watches from two days before the planned time to three hours after it, with at most
// one run in between. A miss must be told once, and only if no run that counts belongs to that
// time.
TEST(ExerciseWatch, AnHourPastAPlannedTimeWithoutARunThatCountsIsAMissedExercise) {
    // Needed for the plan's 10:00 to be the same instant as `due`, and for the offset in the note.
    ZoneGuard zone(kChinaTime);
    ExercisePlan plan;  // Tuesday 10:00 local, 20 min
    const std::int64_t due = *parse_time("2027-01-05T10:00+08:00");
    Genset test, mains_failed;
    test.test = true;
    mains_failed.mains = false;
    struct Case {
        const char* name;
        std::int64_t starts_ms;  // from the due time; the run in test mode unless said
        std::int64_t seconds;    // 0: no run
        const Genset& mode;
        bool missed;
    };
    // The run begun 50 minutes late ends 70 minutes after the planned time. It shows that the
    // judgement waits for a run in progress instead of calling a miss at the full hour.
    const Case cases[] = {
        {"on time", 5 * 60'000, 20 * 60, test, false},
        {"half an hour early", -30 * 60'000, 20 * 60, test, false},
        {"started 50 minutes late, judged as it ends", 50 * 60'000, 20 * 60, test, false},
        {"none", 0, 0, test, true},
        {"too short", 5 * 60'000, 5 * 60, test, true},
        {"the mains failed: a run, not an exercise", 5 * 60'000, 20 * 60, mains_failed, true},
        {"the day before", -24 * 3'600'000, 20 * 60, test, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(plan, due - 2 * 24 * 3'600'000);
        // The genset stays in the case's mode while stopped. Test mode without a run must not pass
        // for an exercise, as the case "none" shows.
        Genset idle = c.mode;
        bench.until(idle, due + c.starts_ms);
        if (c.seconds > 0) run_for(bench, c.mode, c.seconds, 50);
        bench.until(idle, due + 3 * 3'600'000);
        std::vector<HistoryEvent> missed;
        // Runs that were told are in the list as well, so they are passed over here.
        for (const HistoryEvent& e : bench.events)
            if (e.kind == EventKind::exercise_missed) missed.push_back(e);
        ASSERT_EQ(missed.size(), c.missed ? 1u : 0u);
        if (c.missed) {
            EXPECT_EQ(missed[0].at_ms, due + 3'600'000) << "an hour past the planned time";
            EXPECT_EQ(missed[0].note, "planned for 2027-01-05T10:00:00.000+08:00");
        }
        // The plan has moved on to the next week whether or not this one was missed. Seven times
        // 24 hours is exact because the zone has no summer time.
        EXPECT_EQ(bench.status().next_due_ms, due + 7 * kDayMs);
    }
}

// Three benches act out the life of a host: one that sees the run, one started within the hour
// that must judge it, and one started when the hour is over.
TEST(ExerciseWatch, ARestartKeepsWhatRanAndJudgesNoTimeItDidNotWatch) {
    ZoneGuard zone(kChinaTime);
    ExercisePlan plan;
    const std::int64_t due = *parse_time("2027-01-05T10:00+08:00");
    Genset idle;
    idle.test = true;

    // The run came before the restart; the store gave it back.
    Bench first(plan, due - 3'600'000);
    first.until(idle, due);
    run_for(first, idle, 20 * 60, 50);
    ASSERT_EQ(names_of(kinds_of(first.events)), names_of({EventKind::exercise_run}));
    // Started 30 minutes after the planned time, so the hour ends while it watches. Without
    // first.events it would have seen no run and would tell a miss.
    Bench restarted(plan, due + 30 * 60'000, first.events);
    restarted.until(idle, due + 3 * 3'600'000);
    EXPECT_EQ(names_of(kinds_of(restarted.events)), "[]");
    // The status shows the run from before the restart too, equal in all its fields.
    EXPECT_EQ(restarted.status().last_run, first.events[0]);

    // Started after the hour had passed: not judged.
    Bench late(plan, due + 2 * 3'600'000);
    // The judgement fell an hour after the planned time, before this bench began. It cannot know
    // whether something ran, so it must not tell a miss, yet it still gives the next due time.
    late.until(idle, due + 4 * 3'600'000);
    EXPECT_EQ(names_of(kinds_of(late.events)), "[]");
    EXPECT_EQ(late.status().next_due_ms, due + 7 * kDayMs);
}

// --- in the store ------------------------------------------------------------

std::vector<HistoryEvent> events_of(const HistoryStore& store) {
    std::vector<HistoryEvent> events;
    // Returning true asks for the next event. A failed read fails the test with its message but
    // still returns what was collected.
    const StoreResult r = store.read_events({}, [&](const HistoryEvent& e) {
        events.push_back(e);
        return true;
    });
    EXPECT_TRUE(r.ok()) << r.message;
    return events;
}

// Opens the store for reading on a connection of its own, so it shows what is in the file and not
// what a recorder holds in memory.
std::vector<EventKind> stored_kinds(const std::string& path) {
    HistoryStore store;
    EXPECT_TRUE(store.open(path, HistoryStore::Mode::read).ok());
    return kinds_of(events_of(store));
}

// A host's recorder on `path`, its records `step` s of running time apart.
class Host {
public:
    Host(const std::string& path, const DutyPlan& plan, std::int64_t start_ms) : at_ms_(start_ms) {
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        const StoreResult opened = store_.open(path, HistoryStore::Mode::write);
        EXPECT_TRUE(opened.ok()) << opened.message;
        recorder_.emplace(store_, EventDetector::Options{}, nullptr);
        // The plan is given before the first record, so the countdown is in place when that record
        // arrives.
        const StoreResult planned = recorder_->plan_duties(plan, start_ms);
        EXPECT_TRUE(planned.ok()) << planned.message;
    }

    void saved(std::int64_t counter_s) {
        const Vorlan_Data_t record = counted(counter_s);
        // The clock moves one second a record however far the counter jumps, so tests can pass
        // many hours of running time while the days hardly move.
        at_ms_ += 1000;
        const StoreResult r =
            recorder_->saved({at_ms_, at_ms_}, ++round_,
                             reinterpret_cast<const unsigned char*>(&record), sizeof record);
        EXPECT_TRUE(r.ok()) << r.message;
    }

    DutyStatus duty() const { return recorder_->duty(); }
    HistoryStore& store() { return store_; }

private:
    // Declared before the recorder that works on it, so that it is destroyed after it.
    HistoryStore store_;
    std::optional<HistoryRecorder> recorder_;
    std::int64_t at_ms_;
    std::int64_t round_ = 0;
};

// The interval is 100 h with a margin of 10 h. The same file passes through two hosts, one after
// the other, and a copy of it through a third; each must go on from what the store says.
TEST(ServiceCountdown, LivesInTheStoreAcrossRestartsAndServices) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    DutyPlan plan;
    plan.service = plan_of(R"({"hours": 100, "soonHours": 10})");
    {
        // Leaving this block destroys the host, which is the restart. 80 h leaves 20 h and tells
        // nothing; 91 h leaves 9 h and is due soon.
        Host host(path, plan, kTuesdayMs);
        host.saved(80 * kHour);
        host.saved(91 * kHour);
        EXPECT_EQ(host.duty().service->state, ServiceState::due_soon);
    }
    EXPECT_EQ(names_of(stored_kinds(path)), names_of({EventKind::service_due_soon}));
    {
        // The same store after a restart: nothing told twice, the next step told.
        Host host(path, plan, kTuesdayMs + kDayMs);
        // Still inside the margin, which the first host has told already; the store must keep the
        // new host from telling it again.
        host.saved(92 * kHour);
        host.saved(101 * kHour);
        EXPECT_EQ(host.duty().service->left_s, -1 * kHour) << "negative once overdue";
        // A service recorded beside the running host counts from its next record.
        ServiceRecord done;
        // No counter is given: record_service takes it from the latest record in the store, the
        // one at 101 h.
        const StoreResult r = DutyLog::record_service(host.store(), kTuesdayMs + kDayMs + 5000,
                                                      "oil and filters", done);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(done.counter_s, 101 * kHour) << "at the latest record's counter";
        // The host is not told of the service. It has to notice it in the store with this record:
        // one hour used, 99 left.
        host.saved(102 * kHour);
        EXPECT_EQ(host.duty().service->state, ServiceState::ok);
        EXPECT_EQ(host.duty().service->left_s, 99 * kHour);
    }
    // The store taken to another gateway carries its services with it.
    const std::string moved = dir.file("moved.db");
    // Copied after the block above has ended and its host has closed the store.
    std::filesystem::copy_file(path, moved);
    Host elsewhere(moved, plan, kTuesdayMs + 2 * kDayMs);
    // 93 h after the service at 101 h, so 7 h are left and the margin is entered again. That gives
    // the last event of the list below.
    elsewhere.saved(194 * kHour);
    ASSERT_TRUE(elsewhere.duty().service);
    EXPECT_EQ(elsewhere.duty().service->left_s, 7 * kHour);
    ASSERT_TRUE(elsewhere.duty().service->last);
    EXPECT_EQ(elsewhere.duty().service->last->note, "oil and filters");
    EXPECT_EQ(names_of(kinds_of(events_of(elsewhere.store()))),
              names_of({EventKind::service_due_soon, EventKind::service_overdue,
                        EventKind::service_reset, EventKind::service_due_soon}));
}

// A host keeps a recorder per controller on one connection; `service reset`
// beside it writes through another. Each recorder's next record counts from
// that service, whichever recorder looks first, and what no connection
// changed is kept between records.
TEST(ServiceCountdown, AServiceFromAnotherConnectionReachesEveryControllersNextRecord) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    DutyPlan plan;
    plan.service = plan_of(R"({"hours": 100, "soonHours": 10})");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    std::vector<std::unique_ptr<HistoryRecorder>> recorders;
    for (const int slave : {1, 2}) {
        recorders.push_back(
            std::make_unique<HistoryRecorder>(store, EventDetector::Options{}, nullptr, slave));
        ASSERT_TRUE(recorders.back()->plan_duties(plan, kTuesdayMs).ok());
    }
    // One clock and one round number for both controllers, as their records belong to the same
    // round.
    std::int64_t at_ms = kTuesdayMs, round = 0;
    // A round: each controller's record at the same counter, in turn.
    const auto round_at = [&](std::int64_t counter_s) {
        const Vorlan_Data_t record = counted(counter_s);
        at_ms += 1000;
        ++round;
        // The first recorder meets a new service before the second does. If finding it used up the
        // sign of a change for the whole connection, the second would go on counting from the old
        // service.
        for (auto& recorder : recorders) {
            const StoreResult r =
                recorder->saved({at_ms, at_ms}, round,
                                reinterpret_cast<const unsigned char*>(&record), sizeof record);
            ASSERT_TRUE(r.ok()) << r.message;
        }
    };
    // -9999 stands for no service status and cannot be taken for any of the hours expected here.
    const auto left_hours = [&](std::size_t i) {
        const std::optional<ServiceStatus>& status = recorders[i]->duty().service;
        return status ? status->left_s / kHour : -9999;
    };
    round_at(101 * kHour);
    for (std::size_t i = 0; i < recorders.size(); ++i)
        EXPECT_EQ(left_hours(i), -1) << "slave " << recorders[i]->slave() << ": from zero";

    // The first service comes straight after the opening round at 101 h. The second, at 103 h,
    // replaces a service that both recorders already hold, which is a different case from finding
    // the first.
    for (const std::int64_t service_at : {101 * kHour, 103 * kHour}) {
        SCOPED_TRACE("a service at " + std::to_string(service_at / kHour) + " h");
        if (service_at > 101 * kHour) round_at(service_at);
        // A second connection to the same file, used and closed between two rounds while the
        // recorders' own stays open.
        HistoryStore beside;
        ASSERT_TRUE(beside.open(path, HistoryStore::Mode::write).ok());
        ServiceRecord done;
        const StoreResult r = DutyLog::record_service(beside, at_ms + 500, "oil", done);
        ASSERT_TRUE(r.ok()) << r.message;
        beside.close();
        round_at(service_at + 1 * kHour);
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            EXPECT_EQ(left_hours(i), 99) << "slave " << recorders[i]->slave();
            ASSERT_TRUE(recorders[i]->duty().service->last);
            // The id shows that it is this service and not an earlier one that the recorder counts
            // from.
            EXPECT_EQ(recorders[i]->duty().service->last->id, done.id);
        }
        // Kept while nothing changes it.
        round_at(service_at + 2 * kHour);
        for (std::size_t i = 0; i < recorders.size(); ++i) EXPECT_EQ(left_hours(i), 98);
    }
    // No due_soon is expected: 101 h went straight past the interval, and after a service the
    // counter rises by only 2 h.
    EXPECT_EQ(names_of(kinds_of(events_of(store))),
              names_of({EventKind::service_overdue, EventKind::service_overdue,
                        EventKind::service_reset, EventKind::service_reset}))
        << "each controller's overdue once, and none raised again";
}

// The store is empty, so there is no counter to date the service by. It must be refused as a
// whole, without leaving a service_reset event behind.
TEST(DutyLog, AServiceNeedsARecordThatTellsTheRunningTime) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    ServiceRecord done;
    const StoreResult r = DutyLog::record_service(store, kTuesdayMs, "oil", done);
    EXPECT_EQ(r.outcome, StoreOutcome::bad_record) << r.message;
    EXPECT_TRUE(events_of(store).empty()) << "nothing of it stays";
}

// A store as the version before the duties made it, with one confirmed event.
void make_version_3_store(const std::string& path) {
    std::string sql;
    for (int step = 0; step < 3; ++step) sql += store_schema::kSteps[step];
    sql += "PRAGMA application_id = " + std::to_string(store_schema::kApplicationId) + ";";
    sql += "PRAGMA user_version = 3;";
    sql +=
        "INSERT INTO events (at_ms, kind, signal, confirmed_ms) "
        "VALUES (1709773530000, 'mains_failure', '市电故障', 1709773535000);";
    ASSERT_EQ(probe_execute(path, sql), "");
}

TEST(HistoryStore, AStoreFromBeforeTheDutiesIsReadAndBroughtUpToDate) {
    TempDir dir;
    const std::string path = dir.file("v3.db");
    make_version_3_store(path);
    // The same event as the row inserted above, field by field. What the old layout does not hold
    // keeps its default, so the comparison also shows that reading adds nothing.
    HistoryEvent old;
    old.kind = EventKind::mains_failure;
    old.at_ms = 1'709'773'530'000;
    old.confirmed_ms = 1'709'773'535'000;
    old.signal = "市电故障";
    {
        // Opening for reading must leave the file as it is. Asking for a service or a plan still
        // succeeds and finds none, although the store was made before there were duties.
        HistoryStore reader;
        const StoreResult opened = reader.open(path, HistoryStore::Mode::read);
        ASSERT_TRUE(opened.ok()) << opened.message;
        EXPECT_EQ(events_of(reader), std::vector<HistoryEvent>{old});
        std::optional<ServiceRecord> last;
        std::optional<DutyPlan> plan;
        EXPECT_TRUE(DutyLog::last_service(reader, last).ok());
        EXPECT_TRUE(DutyLog::plan(reader, plan).ok());
        EXPECT_FALSE(last);
        EXPECT_FALSE(plan);
        std::string error;
        EXPECT_EQ(probe_number(path, "PRAGMA user_version", error), 3) << "read as it is";
    }
    // Opening for writing is what upgrades the schema; the old event has to come through it
    // unchanged.
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    EXPECT_EQ(probe_store(path).user_version, store_schema::kVersion);
    // Fills in the run's figures, so that a column not written or not read back shows as a
    // difference. reached_normal is false on purpose, as a stored false must not come back as
    // missing.
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = kTuesdayMs;
    run.confirmed_ms = kTuesdayMs + 1'230'000;
    run.signal = "机组运行";
    run.length_ms = 1'200'000;
    run.run_counted_s = 1200;
    run.energy_counted = 17;
    run.load_mean_kw = 48.25;
    run.load_peak_kw = 64;
    run.reached_normal = false;
    run.note = "does not count: it never reached normal running";
    HistoryEvent overdue;
    overdue.kind = EventKind::service_overdue;
    overdue.at_ms = kTuesdayMs + 2'000'000;
    overdue.confirmed_ms = overdue.at_ms;
    // Negative, as they are once a service is overdue: the sign must survive the store.
    overdue.service_left_s = -3600;
    overdue.service_days_left = -2;
    ASSERT_TRUE(store.save_events({run, overdue}).ok());
    // The events come back in order of time, with the one from before the upgrade first.
    EXPECT_EQ(events_of(store), (std::vector<HistoryEvent>{old, run, overdue}));
    DutyPlan plan;
    plan.service = plan_of(R"({"hours": 250})");
    plan.exercise = ExercisePlan{};
    ASSERT_TRUE(DutyLog::set_plan(store, kTuesdayMs, plan).ok());
    std::optional<DutyPlan> back;
    ASSERT_TRUE(DutyLog::plan(store, back).ok());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->service, plan.service);
}

}  // namespace
