#pragma once

#include <modbus.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tools/common/OptionRow.h"
#include "tools/common/ScenarioRows.h"
#include "tools/sim/AnswerDelay.h"
#include "tools/sim/FaultPlan.h"

// The simulator's own options. The bench host's simulate command hands on
// what it does not take itself, as given, and has them checked with --check.
namespace sim_rows {

inline constexpr FlagRow kPty{
    "pty", "create a pseudo-terminal; print \"PTY <path>\" once it can be opened"};
inline constexpr NumberRow<int> kTcpPort{
    "tcp",
    "PORT",
    0,
    0,
    65535,
    "serve RTU frames over TCP on PORT, as a serial device server carries them (0: a free "
    "port); print \"TCP <port>\" once listening"};
inline constexpr NumberRow<int> kModbusTcpPort{
    "modbus-tcp",
    "PORT",
    0,
    0,
    65535,
    "serve Modbus TCP on PORT, the unit id taken as the slave address (0: a free port); print "
    "\"MODBUS-TCP <port>\" once listening"};
inline constexpr const char* kLoopback = "127.0.0.1";
inline constexpr TextRow kBind{"bind", "ADDR",
                               "the IPv4 address --tcp and --modbus-tcp listen on (default "
                               "127.0.0.1: this machine only)"};
inline constexpr NumberRow<std::uint64_t> kRounds{"rounds",
                                                  "N",
                                                  0,
                                                  1,
                                                  std::numeric_limits<std::uint64_t>::max(),
                                                  "exit 0 after serving N rounds",
                                                  "until SIGINT or SIGTERM"};
using scenario_rows::kStepSeconds;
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
inline constexpr NumberRow<int> kBurst{
    "burst", "K", 1, 1, 1000, "a drawn drop takes the K-1 requests after it too: loss in bursts"};
inline constexpr NumberRow<std::uint32_t> kSeed{
    "seed", "S", 1, 0, std::numeric_limits<std::uint32_t>::max(), "seed of those draws"};
// The row of a fault's own rate switch (FaultRow::rate_option).
constexpr NumberRow<double> fault_rate_row(const sim::FaultRow& row) {
    return {row.rate_option, "P", 0.0, 0.0, 1.0, row.help};
}
inline std::string fault_rate_help(const sim::FaultRow& row) {
    return std::string("give each request --") + row.option +
           " with probability P, on draws of their own (with --seed)";
}
inline constexpr TextRow kLineDown{
    "line-down", "EVERY:SECONDS",
    "no answer at all while the scenario's time is within SECONDS after each multiple of EVERY "
    "seconds (3600:30: half a minute every scenario hour)",
    sim::LineDown::check};
inline constexpr NumberRow<int> kMasterRetries{
    "master-retries",
    "N",
    0,
    0,
    10,
    "the master asks a read that got no usable answer again up to N times at once: so many "
    "reads of coils 0-7 right after an unanswered one show the same moment"};
inline constexpr FlagRow kPace{
    "pace",
    "send every answer at the character time of the line's speed and parity (10 or 11 bits a "
    "character), after the request's own time on the wire and 3.5 characters of silence"};
inline constexpr TextRow kAnswerDelay{
    "answer-delay", "MS|A-B",
    "the controller's turnaround before each answer: MS, or drawn from A-B with --seed",
    sim::AnswerDelay::check};
inline constexpr TextRow kSlaves{"slaves", "LIST",
                                 "serve these slave addresses (1,2,4), each from its own scenario"};
inline constexpr const char* kDeadHelp =
    "these slaves are served but never answer (LIST of addresses)";
inline constexpr const char* kDeadAfterHelp =
    "the slave answers its first N requests, then none (2:40: slave 2 after its 40th)";
inline constexpr FlagRow kVerbose{"verbose", "print every request and its fault on standard error"};
// What lets a program that starts the simulator hand it options it does not
// know itself, and still refuse a bad one before it starts anything.
inline constexpr FlagRow kCheck{
    "check",
    "read the command line, say what is wrong with it (exit 2) or nothing (exit 0), and "
    "serve nothing"};

}  // namespace sim_rows
