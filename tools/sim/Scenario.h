#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/sim/ControllerMap.h"

namespace sim {

using controller_map::kCoilCount;
using controller_map::kRegisterCount;

// Everything the controller shows on the bus at one moment.
struct Image {
    std::array<std::uint8_t, kCoilCount> coils{};
    std::array<std::uint16_t, kRegisterCount> registers{};
};

// A scripted genset in auto mode that loops: mains fail, the engine starts and
// takes the load, the mains return, the load goes back and the engine cools
// down and stops. Time moves only through advance(), one step per poll round.
class Scenario {
public:
    // `start_seconds` into the loop: controllers on one bus are never in step.
    explicit Scenario(int step_seconds, long start_seconds = 0);
    // The length of one loop of the script.
    static long cycle_seconds();

    void advance();
    Image render() const;

    // Scenario seconds since the start, the start's offset included.
    long seconds() const { return seconds_; }
    std::string_view phase_name() const;

private:
    std::size_t phase_at(long seconds) const;

    int step_seconds_;
    long seconds_ = 0;
    std::size_t phase_;
    // The counters start above 65535 so their high words are not zero.
    std::uint64_t run_seconds_ = 70123ULL * 3600;
    std::uint32_t starts_ = 66000;
    std::uint64_t energy_kws_ = 123456ULL * 3600;
};

}  // namespace sim
