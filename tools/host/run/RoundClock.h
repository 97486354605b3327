#pragma once

#include <chrono>
#include <cstdint>

#include "tools/history/EventDetector.h"

// Which moment a round's record, its events and its failure are dated with
// (on the round loop's thread). Polling a controller, it is the host's own
// clocks at the moment. A
// simulated scenario that moves a set number of seconds a round is dated in
// its own time instead: round n at the start plus n-1 steps, however fast the
// rounds come, so that a confirmation delay or the line-lost time counts
// scenario seconds and a fast run confirms what a slow one would. (The
// simulator is told of the host's retries, so a read asked again shows the
// same moment and every round is one step.)
class RoundClock {
public:
    RoundClock() = default;  // the host's clocks
    static RoundClock scenario(std::chrono::seconds step, const Moment& start);

    bool scenario_time() const { return step_ms_ > 0; }
    // Round `number` (from 1): its scenario moment, or now.
    Moment round(int number) const;
    // A moment between rounds: the last round's scenario moment (the
    // scenario stands still until the next round), or now.
    Moment now() const;
    // Each round's number in turn, as its report comes in.
    void round_ended(int number);

private:
    std::int64_t step_ms_ = 0;  // 0: the host's clocks
    Moment start_;
    int last_round_ = 1;
};

// Now, on both of the history's clocks.
Moment moment_now();
// The moment back to its whole second of UTC, so scenario dates read evenly.
Moment whole_second(const Moment& at);
