// The judge of faulty events against clean ones, on small hand-made runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/history/bench/EventTruth.h"
#include "vorlan/signal_names.h"

namespace {

constexpr std::int64_t kRoundMs = 60'000;

HistoryEvent event(EventKind kind, int began_s, int confirmed_s, unsigned from = 0,
                   unsigned to = 0) {
    HistoryEvent e;
    e.kind = kind;
    e.signal = kind == EventKind::controller_state ? signal_name::controller_state
                                                   : signal_name::mains_failure;
    e.at_ms = began_s * 1000LL;
    e.confirmed_ms = confirmed_s * 1000LL;
    if (kind == EventKind::controller_state) {
        e.from = from;
        e.to = to;
    }
    return e;
}

HistoryEvent failure(int began_s, int confirmed_s) {
    return event(EventKind::mains_failure, began_s, confirmed_s);
}

TEST(EventTruth, PairsEachCleanEventWithTheFirstFaultyOneOfItsKeyInItsSpan) {
    const struct {
        const char* name;
        std::vector<HistoryEvent> clean, faulty;
        std::size_t twins, false_events, missed, too_late;
        std::int64_t latest_ms;
    } cases[] = {
        {"the same",
         {failure(60, 120), failure(600, 660)},
         {failure(60, 120), failure(600, 660)},
         2,
         0,
         0,
         0,
         0},
        // The mains' 5 s delay and a round: one round late is in time.
        {"a round late", {failure(60, 120)}, {failure(120, 180)}, 1, 0, 0, 0, 60'000},
        {"two rounds late", {failure(60, 120)}, {failure(120, 240)}, 1, 0, 0, 1, 120'000},
        // The second clean one keeps its own twin: no shift along the list.
        {"the first missed",
         {failure(60, 120), failure(600, 660)},
         {failure(600, 660)},
         1,
         0,
         1,
         0,
         0},
        {"one too many",
         {failure(60, 120), failure(600, 660)},
         {failure(60, 120), failure(300, 360), failure(600, 660)},
         2,
         1,
         0,
         0,
         0},
        // A fault only makes a change seen later, never sooner.
        {"sooner than the truth", {failure(600, 660)}, {failure(540, 600)}, 0, 1, 1, 0, 0},
        // A state skipped: its two changes missed, the change past it false.
        {"a state skipped",
         {event(EventKind::controller_state, 60, 60, 0, 1),
          event(EventKind::controller_state, 120, 120, 1, 2)},
         {event(EventKind::controller_state, 120, 120, 0, 2)},
         0,
         1,
         2,
         0,
         0},
        {"none at all", {failure(60, 120)}, {}, 0, 0, 1, 0, 0},
        {"the line's own", {}, {event(EventKind::line_lost, 60, 60)}, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EventTruth truth = compare_events(c.clean, c.faulty, ConfirmDelays{}, kRoundMs);
        EXPECT_EQ(truth.twins.size(), c.twins);
        EXPECT_EQ(truth.false_events.size(), c.false_events);
        EXPECT_EQ(truth.missed.size(), c.missed);
        EXPECT_EQ(truth.too_late(), c.too_late);
        EXPECT_EQ(truth.latest_ms(), c.latest_ms);
        EXPECT_EQ(truth.on_target(), c.false_events + c.missed + c.too_late == 0);
    }
}

TEST(EventTruth, AllowsEachEventItsOwnDelayAndARound) {
    // Mains failure: 5 s set, 5 s clear by default; none without delays.
    const HistoryEvent clean = failure(60, 120);
    const HistoryEvent faulty = failure(120, 185);
    EXPECT_EQ(compare_events({clean}, {faulty}, ConfirmDelays{}, kRoundMs).too_late(), 0u);
    EXPECT_EQ(compare_events({clean}, {faulty}, ConfirmDelays::none(), kRoundMs).too_late(), 1u);
    EXPECT_EQ(confirm_delay_ms(event(EventKind::line_lost, 0, 0), ConfirmDelays{}), 0);
}

}  // namespace
