#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sim/scenario.h"

namespace sim {

// One line per poll round, written when the round starts, holding what the
// simulator serves for the whole round:
//
//   round <n> t <scenario seconds> phase <name> coils <80 x 0|1> regs <64 x hhhh,>
//
// Coils are one digit each, coil 0 first. Registers are four lowercase hex
// digits each, register 0 first, separated by commas. Fields are separated by
// single spaces and the line ends with '\n'.
struct ServedRound {
    std::uint64_t round = 0;
    long seconds = 0;
    std::string phase;
    Image image;
};

std::string format_served(const ServedRound& round);
std::optional<ServedRound> parse_served(std::string_view line);

}  // namespace sim
