/*
 * Checks WriteGuard with hand-made rounds and fixed time points, so no test sleeps or depends on
 * the real clock. round_of() builds a report with a chosen end and length, round_ended() feeds it
 * to the guard, and refusal() is asked at a computed time. One test runs a table of origins,
 * registers and round ages; the other covers failed rounds and runs of registers.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/host/run/WriteGuard.h"

using line::RoundEnd;
using line::RoundReport;

namespace {

using namespace std::chrono_literals;
using Clock = WriteGuard::Clock;

RoundReport round_of(RoundEnd end, std::chrono::microseconds length) {
    RoundReport report;
    report.number = 1;
    report.end = end;
    report.duration = length;
    return report;
}

// Pause 1 s, rounds of 500 ms: two intervals are 3 s. Register 40 may be
// written remotely, 41 not.
TEST(WriteGuard, RefusesByOriginListAndTheAgeOfTheLastCompletedRound) {
    enum class State { none, fresh, stale };
    struct Case {
        WriteOrigin origin;
        int address;
        State state;
        const char* refused;  // a part of the reason; none: it may go out
    };
    // The command-line rows show that the list does not bind that origin, while the age does. The
    // console row with 41 and a stale round expects the list's reason, because refusal() checks
    // the list first.
    const Case cases[] = {
        {WriteOrigin::command_line, 40, State::fresh, nullptr},
        {WriteOrigin::command_line, 41, State::fresh, nullptr},
        {WriteOrigin::command_line, 41, State::stale, "more than two intervals (2 x 1.5 s)"},
        {WriteOrigin::command_line, 40, State::none, "no round has completed yet"},
        {WriteOrigin::console, 40, State::fresh, nullptr},
        {WriteOrigin::console, 41, State::fresh, "register 41 may not be written remotely"},
        {WriteOrigin::console, 40, State::stale, "ended 3 s ago"},
        {WriteOrigin::console, 41, State::stale, "register 41 may not be written remotely"},
        {WriteOrigin::broker, 40, State::fresh, nullptr},
        {WriteOrigin::broker, 41, State::fresh, "register 41 may not be written remotely"},
        {WriteOrigin::broker, 40, State::stale, "the controller's state is not known"},
        {WriteOrigin::broker, 40, State::none, "no round has completed yet"},
    };
    const Clock::time_point t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.origin)) + " register " +
                     std::to_string(c.address) + " state " +
                     std::to_string(static_cast<int>(c.state)));
        WriteGuard guard(1s, {40});
        if (c.state != State::none) guard.round_ended(round_of(RoundEnd::completed, 500ms), t0);
        // Two intervals to the millisecond is still fresh; one more is not.
        const Clock::time_point now = t0 + (c.state == State::stale ? 3001ms : 3000ms);
        const std::optional<std::string> why = guard.refusal(c.origin, {c.address, {7}}, now);
        if (!c.refused) {
            EXPECT_FALSE(why) << *why;
            continue;
        }
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.refused), std::string::npos) << *why;
    }
}

TEST(WriteGuard, OnlyACompletedRoundMakesTheStateKnownAndEveryRegisterOfARunMustBeListed) {
    const Clock::time_point t0{};
    // No pause, so the 100 ms round alone sets the limit: 2 x 100 ms = 200 ms.
    WriteGuard guard(0s, {50, 51});
    guard.round_ended(round_of(RoundEnd::completed, 100ms), t0);
    // Failed rounds after it neither refresh nor shorten the interval.
    guard.round_ended(round_of(RoundEnd::timeout, 2s), t0 + 5s);
    // Had the timed-out round counted, the state would be dated t0 + 5 s and this write would
    // pass.
    EXPECT_TRUE(guard.refusal(WriteOrigin::console, {50, {1}}, t0 + 201ms));
    EXPECT_FALSE(guard.refusal(WriteOrigin::console, {50, {1, 2}}, t0 + 200ms));
    // Asked at t0 the round is fresh, so the refusal comes from 50 + 2 = 52, the one register not
    // listed.
    const std::optional<std::string> run = guard.refusal(WriteOrigin::broker, {50, {1, 2, 3}}, t0);
    ASSERT_TRUE(run);
    EXPECT_NE(run->find("register 52 may not"), std::string::npos) << *run;
}

}  // namespace
