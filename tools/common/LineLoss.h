#pragma once

#include <cstdint>

// When the line counts as lost, for the history's events and the console's
// state alike: no round has completed for the line-lost time and at least so
// many rounds in a row have failed. A slow pace alone, or one round lost to
// a glitch, is no loss. Records read back do not say which rounds failed;
// they pass 0 rounds and go by the time alone.
constexpr bool line_loss_due(std::int64_t quiet_ms, std::int64_t lost_after_ms, int failed_rounds,
                             int lost_after_rounds) {
    return quiet_ms >= lost_after_ms && failed_rounds >= lost_after_rounds;
}
