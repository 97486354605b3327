#pragma once

#include <modbus.h>

#include <cstdint>
#include <limits>

#include "tools/common/OptionRow.h"
#include "tools/sim/AnswerDelay.h"

// The simulator's own options. The bench host's simulate command takes the
// scenario and fault rows too and hands them on, so both tools share them.
namespace sim_rows {

inline constexpr FlagRow kPty{
    "pty", "create a pseudo-terminal; print \"PTY <path>\" once it can be opened"};
inline constexpr NumberRow<std::uint64_t> kRounds{"rounds",
                                                  "N",
                                                  0,
                                                  1,
                                                  std::numeric_limits<std::uint64_t>::max(),
                                                  "exit 0 after serving N rounds",
                                                  "until SIGINT or SIGTERM"};
inline constexpr NumberRow<int> kStepSeconds{
    "step-seconds",
    "S",
    5,
    0,
    86400,
    "scenario seconds per round (0 holds the first moment; above 5 some phases may be skipped)"};
inline constexpr TextRow kServedLog{"served-log", "FILE",
                                    "at the start of every round, log all values served"};
inline constexpr TextRow kFaultLog{"fault-log", "FILE", "log every request given a fault"};
inline constexpr NumberRow<int> kSlowMs{"slow-ms", "MS",    1500,
                                        0,         3600000, "delay of a slow answer"};
inline constexpr NumberRow<int> kExceptionCode{
    "exception-code",
    "C",
    MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE,
    1,
    255,
    "exception of --exception (4 slave device failure, 2 illegal data address)"};
inline constexpr NumberRow<double> kFaultRate{
    "fault-rate",
    "P",
    0.0,
    0.0,
    1.0,
    "give every other request a fault with probability P, drawn from drop, bad-crc, exception "
    "and slow"};
inline constexpr NumberRow<std::uint32_t> kSeed{
    "seed", "S", 1, 0, std::numeric_limits<std::uint32_t>::max(), "seed of those draws"};
inline constexpr FlagRow kPace{
    "pace",
    "send every answer at the character time of the line's speed and parity (10 or 11 bits a "
    "character), after the request's own time on the wire and 3.5 characters of silence"};
inline constexpr TextRow kAnswerDelay{
    "answer-delay", "MS|A-B",
    "the controller's turnaround before each answer: MS, or drawn from A-B with --seed",
    sim::AnswerDelay::check};
inline constexpr FlagRow kVerbose{"verbose", "print every request and its fault on standard error"};

}  // namespace sim_rows
