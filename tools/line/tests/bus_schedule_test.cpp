// Whose round goes next on a shared line, in scenario time: the turns, the
// loss of a controller that has stopped answering, and its probes.
#include <gtest/gtest.h>

#include <vector>

#include "tools/line/BusSchedule.h"

namespace line {
namespace {

using clock = BusSchedule::clock;
using std::chrono::milliseconds;

const clock::time_point kStart{std::chrono::hours(1)};

BusSchedule::Settings settings(milliseconds interval, milliseconds lost_after, int rounds) {
    BusSchedule::Settings s;
    s.interval = interval;
    s.lost_after = lost_after;
    s.lost_after_rounds = rounds;
    return s;
}

// Runs the schedule as the line's loop does, every round taking `round` on
// the line; `silent(station, round_number)` says whether that round gets no
// answer. Returns the stations in the order their rounds went, and when.
struct Turn {
    std::size_t station;
    clock::time_point at;
    bool probe;
};

template <class Silent>
std::vector<Turn> run(BusSchedule& schedule, int turns, milliseconds round, Silent silent) {
    std::vector<Turn> done;
    std::vector<int> rounds(schedule.size());
    clock::time_point now = kStart;
    while (static_cast<int>(done.size()) < turns) {
        clock::time_point wake;
        const auto next = schedule.next(now, wake);
        if (!next) {
            EXPECT_NE(wake, clock::time_point::max()) << "nothing is ever due again";
            if (wake == clock::time_point::max()) break;
            now = wake;
            continue;
        }
        done.push_back({*next, now, schedule.lost(*next)});
        schedule.started(*next);
        now += round;
        const bool quiet = silent(*next, ++rounds[*next]);
        schedule.ended(*next, !quiet, quiet, now);
    }
    return done;
}

TEST(BusSchedule, RoundsTakeTurnsInTheOrderGiven) {
    BusSchedule schedule(settings(milliseconds(0), milliseconds(10'000), 2), 3, kStart);
    const auto turns = run(schedule, 7, milliseconds(552), [](std::size_t, int) { return false; });
    std::vector<std::size_t> order;
    for (const Turn& turn : turns) order.push_back(turn.station);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(BusSchedule, EachWaitsItsIntervalFromItsOwnLastRound) {
    // Rounds of 100 ms, an interval of 1 s: two controllers share the line
    // and each still comes back 1 s after its own round ended.
    BusSchedule schedule(settings(milliseconds(1000), milliseconds(10'000), 2), 2, kStart);
    const auto turns = run(schedule, 4, milliseconds(100), [](std::size_t, int) { return false; });
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[1].at - turns[0].at, milliseconds(100));
    EXPECT_EQ(turns[2].at - turns[0].at, milliseconds(1100));
    EXPECT_EQ(turns[3].at - turns[1].at, milliseconds(1100));
}

// A controller that never answers, with another that always does.
struct LossCase {
    const char* name;
    int lost_after_ms;
    int lost_after_rounds;
    int interval_ms;
    int silent_rounds_before_loss;  // of the dead controller
    // The pauses between its probes, from the round that made it lost on.
    std::vector<int> probe_pauses_ms;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// Rounds of the alive one take 100 ms, a dead one's 500 ms (its timeout).
const LossCase kLossCases[] = {
    // Two rounds of 500 ms and 100 ms between them pass 1 s: the count decides.
    {"rounds_decide", 1000, 2, 0, 2, {500, 1000, 2000, 4000, 8000, 10000, 10000}},
    // Five rounds' time before 3 s are up: the time decides.
    {"time_decides", 3000, 2, 0, 5, {500, 1000, 2000, 4000, 8000, 10000}},
    // Probes come no more often than the rounds would.
    {"interval_longer_than_the_first_pauses", 0, 2, 3000, 2, {3000, 3000, 3000, 4000, 8000}},
};

class BusLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(BusLoss, ADeadControllerIsLostThenProbedWithGrowingPauses) {
    const LossCase& c = GetParam();
    BusSchedule schedule(
        settings(milliseconds(c.interval_ms), milliseconds(c.lost_after_ms), c.lost_after_rounds),
        2, kStart);
    std::vector<Turn> dead;
    clock::time_point now = kStart;
    int alive_rounds_between = 0;
    std::vector<int> alive_between_probes;
    const int wanted = c.silent_rounds_before_loss + static_cast<int>(c.probe_pauses_ms.size());
    while (static_cast<int>(dead.size()) < wanted) {
        clock::time_point wake;
        const auto next = schedule.next(now, wake);
        if (!next) {
            ASSERT_NE(wake, clock::time_point::max());
            now = wake;
            continue;
        }
        schedule.started(*next);
        if (*next == 0) {
            now += milliseconds(100);
            schedule.ended(0, true, false, now);
            ++alive_rounds_between;
            continue;
        }
        dead.push_back({1, now, schedule.probes(1) > 0});
        now += milliseconds(500);
        schedule.ended(1, false, true, now);
        if (dead.size() > 1) alive_between_probes.push_back(alive_rounds_between);
        alive_rounds_between = 0;
        if (static_cast<int>(dead.size()) < c.silent_rounds_before_loss) {
            EXPECT_FALSE(schedule.lost(1)) << "after silent round " << dead.size();
        }
    }
    EXPECT_TRUE(schedule.lost(1));
    for (int i = 0; i < c.silent_rounds_before_loss; ++i) {
        EXPECT_FALSE(dead[static_cast<std::size_t>(i)].probe) << "round " << i + 1;
    }
    // From the end of the round that made it lost (500 ms after its start)
    // to each probe, and from probe to probe.
    for (std::size_t i = 0; i < c.probe_pauses_ms.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(c.silent_rounds_before_loss) + i;
        const auto pause = dead[at].at - (dead[at - 1].at + milliseconds(500));
        // The alive controller's round in front of it may hold the line up
        // to 100 ms beyond the pause.
        EXPECT_GE(pause, milliseconds(c.probe_pauses_ms[i])) << "probe " << i + 1;
        EXPECT_LE(pause, milliseconds(c.probe_pauses_ms[i] + 100)) << "probe " << i + 1;
        EXPECT_TRUE(dead[at].probe);
    }
    // Between two turns of the dead one the other keeps polling.
    for (int rounds : alive_between_probes) {
        EXPECT_GE(rounds, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, BusLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BusSchedule, AProbeThatCompletesBringsTheControllerBack) {
    BusSchedule schedule(settings(milliseconds(200), milliseconds(0), 2), 1, kStart);
    clock::time_point now = kStart;
    clock::time_point wake;
    for (int round = 0; round < 4; ++round) {  // two to be lost, two probes
        if (!schedule.next(now, wake)) now = wake;
        ASSERT_EQ(schedule.next(now, wake), std::optional<std::size_t>(0)) << "round " << round;
        schedule.started(0);
        now += milliseconds(500);
        schedule.ended(0, false, true, now);
    }
    ASSERT_TRUE(schedule.lost(0));
    EXPECT_EQ(schedule.probes(0), 2);
    ASSERT_EQ(schedule.next(now, wake), std::nullopt);
    EXPECT_EQ(wake - now, milliseconds(2000)) << "after the second failed probe";
    now = wake;
    schedule.started(0);
    now += milliseconds(552);
    schedule.ended(0, true, false, now);
    EXPECT_FALSE(schedule.lost(0));
    EXPECT_EQ(schedule.probes(0), 0);
    schedule.next(now, wake);
    EXPECT_EQ(wake - now, milliseconds(200)) << "back to its interval";
    // Silent again: lost again after two rounds, and the pauses start over.
    for (int round = 0; round < 2; ++round) {
        if (!schedule.next(now, wake)) now = wake;
        ASSERT_TRUE(schedule.next(now, wake));
        schedule.started(0);
        now += milliseconds(500);
        schedule.ended(0, false, true, now);
    }
    EXPECT_TRUE(schedule.lost(0));
    schedule.next(now, wake);
    EXPECT_EQ(wake - now, BusSchedule::kFirstProbe);
}

TEST(BusSchedule, OnlyRoundsWithNoAnswerAtAllCountTowardsALoss) {
    struct Case {
        const char* name;
        bool probing;
        bool silent;  // else: answered, if wrongly (an exception, a bad CRC)
        bool lost;
    };
    const Case cases[] = {
        {"silent_with_others", true, true, true},
        {"answering_wrongly_with_others", true, false, false},
        {"silent_alone_on_the_line", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings(milliseconds(0), milliseconds(0), 2);
        s.probing = c.probing;
        BusSchedule schedule(s, 1, kStart);
        clock::time_point now = kStart;
        for (int round = 0; round < 5; ++round) {
            clock::time_point wake;
            if (!schedule.next(now, wake)) now = wake;
            ASSERT_TRUE(schedule.next(now, wake));
            schedule.started(0);
            now += milliseconds(500);
            schedule.ended(0, false, c.silent, now);
        }
        EXPECT_EQ(schedule.lost(0), c.lost);
    }
}

TEST(BusSchedule, ARetiredControllerIsSkippedAndTheWakeIsTheFirstDue) {
    BusSchedule schedule(settings(milliseconds(1000), milliseconds(10'000), 2), 3, kStart);
    schedule.retire(0);
    clock::time_point wake;
    EXPECT_EQ(schedule.next(kStart, wake), std::optional<std::size_t>(1));
    schedule.started(1);
    schedule.ended(1, true, false, kStart + milliseconds(100));
    EXPECT_EQ(schedule.next(kStart + milliseconds(100), wake), std::optional<std::size_t>(2));
    schedule.started(2);
    schedule.ended(2, true, false, kStart + milliseconds(300));
    EXPECT_EQ(schedule.next(kStart + milliseconds(300), wake), std::nullopt);
    EXPECT_EQ(wake, kStart + milliseconds(1100));
    schedule.retire(1);
    schedule.retire(2);
    EXPECT_EQ(schedule.next(kStart + milliseconds(300), wake), std::nullopt);
    EXPECT_EQ(wake, clock::time_point::max());
    schedule.retire(0, false);
    EXPECT_EQ(schedule.next(kStart + milliseconds(300), wake), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace line
