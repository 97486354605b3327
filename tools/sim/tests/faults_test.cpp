#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/sim/FaultPlan.h"

namespace {

using sim::FaultKind;
using sim::FaultPlan;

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
        EXPECT_EQ(b[i], i == 4 ? FaultKind::wrong_echo : a[i]);
    }
}

}  // namespace
