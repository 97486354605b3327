/*
 * Checks how a fault plan picks the fault for each numbered request from explicit lists, a shared
 * seeded rate, rates for single kinds and a dead line on the scenario's clock. The random tests
 * draw whole sequences, in order from request 1, and compare plans built with the same seed. That
 * shows whether a setting disturbs draws it should leave alone. Settings that can be refused
 * return false and explain themselves in an error string. All seeds are fixed, so the sequences
 * can be compared from run to run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/sim/FaultPlan.h"

namespace {

using sim::FaultKind;
using sim::FaultPlan;

// Takes the plan by value, so drawing leaves the caller's plan as it was. Entry i of the result
// belongs to request i + 1.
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
    // Drawing one request past the last listed one shows that the plan goes back to no fault after
    // its lists end.
    EXPECT_EQ(draw(plan, 8), expected);
}

TEST(SimFaultPlan, RejectsBadLists) {
    // An empty list is an error, not a plan without faults. Spaces, empty entries and a request
    // listed twice are refused as well.
    const struct {
        const char* list;
    } cases[] = {{""}, {"0"}, {"x"}, {"2,"}, {",2"}, {"2,,3"}, {"-1"}, {"1.5"}, {"3 "}, {"2,2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "'");
        // A new plan for each list means a refusal can come only from that list, not from a clash
        // with an earlier one.
        FaultPlan plan;
        std::string error;
        EXPECT_FALSE(plan.add(FaultKind::slow, c.list, error));
        EXPECT_FALSE(error.empty());
    }
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.add(FaultKind::drop, "4", error));
    // Request 1 is free, but 4 already has a drop, so one clash is enough to refuse the list even
    // though the kinds differ.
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
    // At rate 1.0 no request may come out as none, and 200 draws give each drawable kind ample
    // chance to appear. The wrong echo must be missing, since it comes from lists alone.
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
        // Index 4 is request 5. A listed request must still use up its random draws; if it skipped
        // them, request 6 and those after it would get different faults from the plan without a
        // list.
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
    // The step is taken in the body: one request at a time outside a run, a whole run at once
    // inside it. A drop at request 10 covers 10 to 12, whatever the other plan drew for 11 and 12,
    // and comparison starts again at 13.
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
        // The check against the size lets the last run be cut short by the end of the sequence.
        for (; length < kBurst && i < b.size(); ++length, ++i) EXPECT_EQ(b[i], FaultKind::drop);
    }
    // Without this the loop would also pass on a sequence that had no drops at all.
    EXPECT_GT(runs, 5) << "rate 0.2 over 400 requests";
}

// A kind's own rate draws from a sequence of its own: where the shared rate
// drew a fault it still does, and the rest get the kind at about its rate.
TEST(SimFaultPlan, OwnRatesLeaveTheSharedDrawsInPlace) {
    constexpr int kRequests = 4000;
    FaultPlan shared, both;
    shared.set_random(0.1, 9);
    both.set_random(0.1, 9);
    std::string error;
    ASSERT_TRUE(both.set_rate(FaultKind::bad_crc, 0.05, error)) << error;
    ASSERT_TRUE(both.set_rate(FaultKind::drop, 0.05, error)) << error;
    const std::vector<FaultKind> a = draw(shared, kRequests);
    const std::vector<FaultKind> b = draw(both, kRequests);
    int own = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        if (a[i] != FaultKind::none) {
            // The shared draw wins, so a kind's own rate can only fill requests that it left
            // without a fault.
            EXPECT_EQ(b[i], a[i]);
            continue;
        }
        if (b[i] == FaultKind::none) continue;
        EXPECT_TRUE(b[i] == FaultKind::bad_crc || b[i] == FaultKind::drop);
        ++own;
    }
    // About 0.9 * 0.1 * 4000 = 360; far from 0 and from all.
    EXPECT_GT(own, 200);
    EXPECT_LT(own, 520);

    FaultPlan only;
    only.set_random(0.0, 3);
    ASSERT_TRUE(only.set_rate(FaultKind::slow, 1.0, error)) << error;
    for (FaultKind kind : draw(only, 20)) EXPECT_EQ(kind, FaultKind::slow);
}

TEST(SimFaultPlan, RefusesRatesItCannotDraw) {
    FaultPlan plan;
    std::string error;
    EXPECT_FALSE(plan.set_rate(FaultKind::wrong_echo, 0.1, error)) << "only listed";
    EXPECT_NE(error.find("no rate"), std::string::npos) << error;
    ASSERT_TRUE(plan.set_rate(FaultKind::drop, 0.7, error)) << error;
    // The rates of single kinds share one limit: 0.7 + 0.4 is 1.1, so this one is refused.
    EXPECT_FALSE(plan.set_rate(FaultKind::exception, 0.4, error));
    EXPECT_NE(error.find("more than 1"), std::string::npos) << error;
    // Were the new rate added to the old one, drop would reach 1.1 and be refused. Replacing it
    // leaves 0.4, and the 0.6 that follows brings the sum to exactly 1, which is still allowed.
    EXPECT_TRUE(plan.set_rate(FaultKind::drop, 0.4, error)) << "a kind's own rate is replaced";
    EXPECT_TRUE(plan.set_rate(FaultKind::exception, 0.6, error)) << error;
}

// The line goes dead on the scenario's clock, whatever the request.
TEST(SimFaultPlan, TheLineIsDownForItsSecondsAfterEachPeriod) {
    const struct {
        const char* text;
        bool parses;
        long every, seconds;
    } texts[] = {{"3600:30", true, 3600, 30}, {"60:59", true, 60, 59},  {"60:60", false, 0, 0},
                 {"0:0", false, 0, 0},        {"3600", false, 0, 0},    {"3600:", false, 0, 0},
                 {":30", false, 0, 0},        {"3600:30s", false, 0, 0}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        const std::optional<sim::LineDown> down = sim::LineDown::parse(t.text);
        ASSERT_EQ(down.has_value(), t.parses);
        // The check returns an error text, empty when the value is good, and must agree with the
        // parser on each row.
        EXPECT_EQ(sim::LineDown::check(t.text).empty(), t.parses);
        if (!down) continue;
        EXPECT_EQ(down->every, t.every);
        EXPECT_EQ(down->seconds, t.seconds);
    }

    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.add(FaultKind::wrong_echo, "2", error)) << error;
    plan.set_line_down({3600, 30});
    // With 3600:30 the line is dead from second 3600 through 3629 and again from 7200. Request 2
    // shows the priority: a wrong echo at 3599 while the line is up, a drop at 7200 although it is
    // listed.
    const struct {
        std::uint64_t request;
        long scenario_seconds;
        FaultKind fault;
    } cases[] = {
        {1, 0, FaultKind::none},  // the start is no multiple that counts
        {2, 3599, FaultKind::wrong_echo}, {3, 3600, FaultKind::drop}, {4, 3629, FaultKind::drop},
        {5, 3630, FaultKind::none},       {2, 7200, FaultKind::drop},  // a listed one too
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan.fault_for(c.request, c.scenario_seconds), c.fault)
            << "request " << c.request << " at " << c.scenario_seconds << " s";
}

}  // namespace
