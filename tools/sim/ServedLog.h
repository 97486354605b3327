#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sim/FaultPlan.h"
#include "tools/sim/Scenario.h"

namespace sim {

// One line per poll round, written when the round starts, holding what the
// simulator serves for the whole round:
//
//   round <n> t <scenario seconds> phase <name> coils <80 x 0|1> regs <64 x hhhh,>
//
// Coils are one digit each, coil 0 first. Registers are four lowercase hex
// digits each, register 0 first, separated by commas. Fields are separated by
// single spaces and the line ends with '\n'. When the simulator serves
// several slaves, each line starts with "slave <address> ".
struct ServedRound {
    std::uint64_t round = 0;
    long seconds = 0;
    std::string phase;
    Image image;
    int slave = 0;  // 0: the only slave, not named
};

std::string format_served(const ServedRound& round);
std::optional<ServedRound> parse_served(std::string_view line);

// With --fault-log, one line per request given a fault, written when the
// request is taken in:
//
//   request <n> round <r> fault <name> function <f> address <a> count <c>
//
// <name> is the fault's switch (drop, bad-crc, ...); round 0 is before the
// first round; <c> is the value for a single write. With several slaves the
// line starts with "slave <address> " and <n> and <r> are that slave's.
struct FaultNote {
    std::uint64_t request = 0;
    std::uint64_t round = 0;
    FaultKind kind = FaultKind::none;
    int function = 0;
    int address = 0;
    int count = 0;
    int slave = 0;  // 0: the only slave, not named
};

std::string format_fault(const FaultNote& note);
std::optional<FaultNote> parse_fault(std::string_view line);

}  // namespace sim
