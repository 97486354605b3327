/*
 * Dates rounds by the host's clocks, or by a scenario start plus fixed steps when a positive step
 * was given.
 */
#include "tools/host/run/RoundClock.h"

#include <algorithm>

Moment moment_now() {
    using namespace std::chrono;
    return {duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()};
}

Moment whole_second(const Moment& at) {
    const std::int64_t past = at.utc_ms % 1000;
    // Both clocks go back by the same amount, so the offset between them stays.
    return {at.utc_ms - past, at.steady_ms - past};
}

RoundClock RoundClock::scenario(std::chrono::seconds step, const Moment& start) {
    RoundClock clock;
    clock.step_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
    clock.start_ = start;
    return clock;
}

Moment RoundClock::round(int number) const {
    if (!scenario_time()) return moment_now();
    // With 10 s steps, round 4 lies 30000 ms after the start; numbers below 1 count as round 1.
    const std::int64_t into = std::int64_t{std::max(number, 1) - 1} * step_ms_;
    return {start_.utc_ms + into, start_.steady_ms + into};
}

Moment RoundClock::now() const { return scenario_time() ? round(last_round_) : moment_now(); }

// A lower number arriving late cannot turn scenario time back.
void RoundClock::round_ended(int number) { last_round_ = std::max(last_round_, number); }
