/*
 * Checks which fault a plan gives each request, both for listed requests and for faults drawn at
 * random from a seed. The tests set plans up, run them through draw() from request 1 upwards and
 * compare the sequences. Plans with the same seed serve as references for each other, so what a
 * list or a burst changes can be told from what the draws gave anyway.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/sim/FaultPlan.h"

namespace {

using sim::FaultKind;
using sim::FaultPlan;

// The plan is taken by value, so drawing does not advance the caller's plan and each call starts
// from the state it was handed.
std::vector<FaultKind> draw(FaultPlan plan, int requests) {
    std::vector<FaultKind> kinds;
    for (int r = 1; r <= requests; ++r)
        kinds.push_back(plan.fault_for(static_cast<std::uint64_t>(r)));
    return kinds;
}

TEST(SimFaultPlan, ListsNameRequestsFromOne) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.add(FaultKind::drop, "2,5", error)) << error;
    ASSERT_TRUE(plan.add(FaultKind::wrong_echo, "7", error)) << error;
    const std::vector<FaultKind> expected = {
        FaultKind::none, FaultKind::drop, FaultKind::none,       FaultKind::none,
        FaultKind::drop, FaultKind::none, FaultKind::wrong_echo, FaultKind::none};
    EXPECT_EQ(draw(plan, 8), expected);
}

TEST(SimFaultPlan, RejectsBadLists) {
    // Besides malformed numbers, this covers empty entries at either end and in the middle, a
    // trailing space, and a request named twice in one list.
    const struct {
        const char* list;
    } cases[] = {{""}, {"0"}, {"x"}, {"2,"}, {",2"}, {"2,,3"}, {"-1"}, {"1.5"}, {"3 "}, {"2,2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "'");
        FaultPlan plan;
        std::string error;
        EXPECT_FALSE(plan.add(FaultKind::slow, c.list, error));
        EXPECT_FALSE(error.empty());
    }
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.add(FaultKind::drop, "4", error));
    // Request 1 is free but 4 is already a drop, so one clash is enough to refuse the list.
    EXPECT_FALSE(plan.add(FaultKind::bad_crc, "1,4", error)) << "one request, two faults";
}

TEST(SimFaultPlan, DrawsRepeatWithTheSeedAndSkipWrongEcho) {
    FaultPlan a, b, c;
    a.set_random(0.5, 7);
    b.set_random(0.5, 7);
    c.set_random(0.5, 8);
    const std::vector<FaultKind> first = draw(a, 200);
    EXPECT_EQ(first, draw(b, 200));
    EXPECT_NE(first, draw(c, 200));

    FaultPlan always;
    always.set_random(1.0, 3);
    // At rate 1.0 every request is faulted, so the set must lack none as well as wrong_echo; 200
    // requests give all four kinds room to turn up.
    const std::vector<FaultKind> all = draw(always, 200);
    const std::set<FaultKind> kinds(all.begin(), all.end());
    EXPECT_EQ(kinds, (std::set<FaultKind>{FaultKind::drop, FaultKind::bad_crc, FaultKind::exception,
                                          FaultKind::slow}));

    FaultPlan never;
    never.set_random(0.0, 3);
    for (FaultKind kind : draw(never, 50)) EXPECT_EQ(kind, FaultKind::none);
}

TEST(SimFaultPlan, ListedRequestsLeaveTheDrawsInPlace) {
    FaultPlan drawn, listed;
    std::string error;
    drawn.set_random(0.3, 11);
    listed.set_random(0.3, 11);
    ASSERT_TRUE(listed.add(FaultKind::wrong_echo, "5", error));
    const std::vector<FaultKind> a = draw(drawn, 40);
    const std::vector<FaultKind> b = draw(listed, 40);
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        // Index 4 is request 5. Had the listed request skipped its draw, the faults from request 6
        // on would shift against the other plan.
        EXPECT_EQ(b[i], i == 4 ? FaultKind::wrong_echo : a[i]);
    }
}

// With bursts of K, every drawn drop starts a run of K drops; the other
// draws stay where they were without bursts, except those the runs cover.
TEST(SimFaultPlan, DrawnDropsComeInBurstsOfK) {
    constexpr int kBurst = 3;
    FaultPlan single, bursty;
    single.set_random(0.2, 5);
    bursty.set_random(0.2, 5);
    bursty.set_burst(kBurst);
    const std::vector<FaultKind> a = draw(single, 400);
    const std::vector<FaultKind> b = draw(bursty, 400);
    int runs = 0;
    // No step in the loop header, as both paths move i themselves: by one for a request outside a
    // run, by the length of the run otherwise. If the single plan drops request 10, requests 10 to
    // 12 must be drops here and 13 is compared afresh.
    for (std::size_t i = 0; i < b.size();) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        if (b[i] != FaultKind::drop) {
            EXPECT_EQ(b[i], a[i]);
            ++i;
            continue;
        }
        // A run starts where the plan without bursts drew a drop (right
        // after a run too: each request draws the same numbers either way).
        EXPECT_EQ(a[i], FaultKind::drop);
        ++runs;
        std::size_t length = 0;
        // The second bound is for a run cut off by the end: one starting at request 399 has two
        // requests left to check, not three.
        for (; length < kBurst && i < b.size(); ++length, ++i) EXPECT_EQ(b[i], FaultKind::drop);
    }
    // Without this, a plan that drew no drops would pass with no run checked.
    EXPECT_GT(runs, 5) << "rate 0.2 over 400 requests";
}

}  // namespace
