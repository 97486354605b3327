#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/AnswerDelay.h"
#include "tools/sim/FaultPlan.h"

struct SimOptions;

namespace sim {

// One controller that the simulator serves on the bus, with what makes it
// differ from the others there.
struct SlavePlan {
    int address = 1;
    long start_seconds = 0;  // into the scenario's loop
    FaultPlan faults;        // by the slave's own request numbers
    AnswerDelay answer_delay;
    bool dead = false;             // never answers
    std::uint64_t dead_after = 0;  // answers its first N requests only; 0: all of them
};

// A comma-separated list of slave addresses, each 1-247 and given once.
// False with a reason otherwise.
bool parse_addresses(std::string_view list, std::vector<int>& addresses, std::string& error);

// "ADDRESS:REST" names one slave; REST alone is for every slave. False with
// a reason when the address part does not parse.
bool split_slave(std::string_view text, std::optional<int>& slave, std::string_view& rest,
                 std::string& error);

// The slaves in the order --slaves gives them. The first keeps the seed and
// starts the scenario at its beginning, so one slave is served as ever; the
// i-th (from 0) draws with seed + i and starts i/n of the loop later. False
// with a reason when a per-slave option names an address not served, or a
// request gets two faults.
bool plan_slaves(const SimOptions& options, std::vector<SlavePlan>& plans, std::string& error);

}  // namespace sim
