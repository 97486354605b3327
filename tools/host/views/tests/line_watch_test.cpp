// The line's state as the console tells it, driven on a clock of the test's
// own: each step is a round's end or a moment between rounds, and what the
// watch says after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/host/views/LineWatch.h"

using line::RoundEnd;
using line::RoundReport;

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
constexpr std::chrono::milliseconds kLostAfter{3000};

enum class Step { completed, timeout, took_line, tick };

struct Expect {
    Step step;
    std::int64_t at;  // ms from the start
    LineCondition condition;
    std::int64_t since;  // ms from the start
    int failed_rounds;
    std::vector<EventKind> events;
    std::int64_t event_length = -1;  // of the one event, when it has one
};

std::vector<HistoryEvent> take(LineWatch& watch, Step step, int round, const Moment& at) {
    RoundReport report;
    report.number = round;
    switch (step) {
        case Step::completed:
            report.end = RoundEnd::completed;
            return watch.round_ended(report, at);
        case Step::timeout:
            report.end = RoundEnd::timeout;
            return watch.round_ended(report, at);
        case Step::took_line:
            report.end = RoundEnd::command_took_line;
            return watch.round_ended(report, at);
        case Step::tick:
            return watch.tick(at);
    }
    return {};
}

void run(const std::vector<Expect>& steps, int lost_after_rounds = 0) {
    LineWatch watch({kLostAfter, std::chrono::milliseconds(500), lost_after_rounds});
    int round = 0;
    for (const Expect& e : steps) {
        SCOPED_TRACE("at " + std::to_string(e.at) + " ms");
        if (e.step != Step::tick) ++round;
        // The wall clock stands 5 s off the steady one: lengths come from the steady.
        const Moment at{kStartMs + e.at, 5000 + e.at};
        const std::vector<HistoryEvent> events = take(watch, e.step, round, at);
        const LineStatus status = watch.status(at);
        EXPECT_EQ(line_condition_name(status.condition),
                  std::string(line_condition_name(e.condition)));
        EXPECT_EQ(status.since_ms - kStartMs, e.since);
        EXPECT_EQ(status.failed_rounds, e.failed_rounds);
        EXPECT_EQ(status.up(), e.condition != LineCondition::lost);
        ASSERT_EQ(events.size(), e.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(event_kind_name(events[i].kind), std::string(event_kind_name(e.events[i])));
            EXPECT_EQ(events[i].at_ms, at.utc_ms);
            if (e.event_length >= 0) {
                EXPECT_EQ(events[i].length_ms.value_or(-1), e.event_length);
            }
        }
    }
}

using C = LineCondition;
using K = EventKind;

TEST(LineWatch, FailingThenLostThenRestoredEachToldOnce) {
    run({
        {Step::tick, 0, C::waiting, 0, 0, {}},
        {Step::completed, 100, C::answering, 100, 0, {}},
        {Step::completed, 700, C::answering, 700, 0, {}},
        // The first round in a row that fails dates the failing.
        {Step::timeout, 1500, C::failing, 1500, 1, {}},
        {Step::tick, 1700, C::failing, 1500, 1, {}},
        {Step::timeout, 2500, C::failing, 1500, 2, {}},
        // A write that took the line says nothing of it.
        {Step::took_line, 2600, C::failing, 1500, 2, {}},
        // Lost once the line-lost time has passed since the last completed round.
        {Step::tick, 3699, C::failing, 1500, 2, {}},
        {Step::tick, 3700, C::lost, 3700, 2, {K::line_lost}, 3000},
        {Step::tick, 3900, C::lost, 3700, 2, {}},
        {Step::timeout, 4500, C::lost, 3700, 3, {}},
        // Back: the gap is told from the last completed round.
        {Step::completed, 5200, C::answering, 5200, 0, {K::line_restored}, 4500},
        {Step::completed, 5800, C::answering, 5800, 0, {}},
    });
}

TEST(LineWatch, ALineThatNeverAnsweredIsLostFromTheFirstMoment) {
    run({
        {Step::timeout, 0, C::failing, 0, 1, {}},
        {Step::timeout, 1000, C::failing, 0, 2, {}},
        {Step::tick, 3000, C::lost, 3000, 2, {K::line_lost}, 3000},
        // Failing rounds after the loss leave it lost, and say so once.
        {Step::timeout, 4000, C::lost, 3000, 3, {}},
        // A gap whose start was the first moment seen.
        {Step::completed, 5000, C::answering, 5000, 0, {K::line_restored}, 5000},
    });
}

TEST(LineWatch, ALossNeedsItsFailedRoundsAsWellAsItsTime) {
    run(
        {
            {Step::completed, 0, C::answering, 0, 0, {}},
            // A slow pace or a single lost round: quiet past the time, yet not lost.
            {Step::timeout, 1000, C::failing, 1000, 1, {}},
            {Step::tick, 5000, C::failing, 1000, 1, {}},
            // The second failed round in a row makes it lost, then and there.
            {Step::timeout, 6000, C::lost, 6000, 2, {K::line_lost}, 6000},
            {Step::completed, 7000, C::answering, 7000, 0, {K::line_restored}, 7000},
        },
        2);
}

TEST(LineWatch, ValuesGoStaleAfterThreeIntervalsAndNeverUnderTenSeconds) {
    struct Case {
        std::chrono::milliseconds interval;
        std::int64_t stale_after;
    } cases[] = {
        {std::chrono::milliseconds(0), 10'000},
        {std::chrono::milliseconds(500), 10'000},
        {std::chrono::milliseconds(3400), 10'200},
        {std::chrono::milliseconds(60'000), 180'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval.count()) + " ms");
        LineWatch watch({std::chrono::hours(1), c.interval});
        const Moment start{kStartMs, 0};
        EXPECT_FALSE(watch.status(start).stale()) << "nothing shown is never stale";
        RoundReport done;
        done.number = 1;
        done.end = RoundEnd::completed;
        watch.round_ended(done, start);
        const Moment due{kStartMs + c.stale_after, c.stale_after};
        const Moment past{due.utc_ms + 1, due.steady_ms + 1};
        EXPECT_EQ(watch.status(due).stale_after_ms, c.stale_after);
        EXPECT_EQ(watch.status(due).age_ms().value_or(-1), c.stale_after);
        EXPECT_FALSE(watch.status(due).stale());
        EXPECT_TRUE(watch.status(past).stale());
        EXPECT_EQ(watch.status(past).last_completed_round, 1);
    }
}

}  // namespace
