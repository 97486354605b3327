#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/LineOptionRows.h"
#include "tools/sim/AnswerDelay.h"
#include "tools/sim/FaultPlan.h"
#include "tools/sim/SimOptionRows.h"

// Everything the simulator is told on its command line.
struct SimOptions {
    bool pty = false;
    std::string device;
    std::optional<int> tcp_port;         // RTU frames over TCP
    std::optional<int> modbus_tcp_port;  // Modbus TCP, the unit id as slave address
    std::string bind = sim_rows::kLoopback;
    int baud = line_rows::kBaud.fallback;
    char parity = line_rows::kParity.fallback;
    int slave = line_rows::kSlave.fallback;
    std::vector<int> slaves;  // --slaves; empty: --slave alone
    std::vector<int> dead;    // served, never answering
    // Answers the first N requests only, by address; address 0 for every slave.
    std::map<int, std::uint64_t> dead_after;
    std::uint64_t rounds = sim_rows::kRounds.fallback;  // 0: until stopped
    int step_seconds = sim_rows::kStepSeconds.fallback;
    std::string served_log;
    std::string fault_log;
    sim::FaultPlan faults;                       // the plain lists: every slave's
    std::map<int, sim::FaultPlan> slave_faults;  // the ADDRESS:LIST ones
    double fault_rate = sim_rows::kFaultRate.fallback;
    std::uint32_t seed = sim_rows::kSeed.fallback;
    int slow_ms = sim_rows::kSlowMs.fallback;
    int exception_code = sim_rows::kExceptionCode.fallback;
    bool pace = false;
    sim::AnswerDelay answer_delay;
    bool verbose = false;
    int master_retries = sim_rows::kMasterRetries.fallback;
    bool check = false;  // only read the command line
};

// Reads the command line into `options`. Returns the exit status when the
// simulator is to end at once (help, version, a bad argument, --check), else
// nothing.
std::optional<int> parse_sim_command_line(int argc, const char* const* argv, SimOptions& options,
                                          std::ostream& out, std::ostream& err);
