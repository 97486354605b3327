/*
 * Turns the bus options into one SlavePlan per served address, and parses the address syntax those
 * options use. plan_slaves first refuses options that name an address not served, then copies the
 * shared faults and delay into each plan and adds what is the slave's own. Order matters, since a
 * slave's position in the list decides its start offset and its seed. Failures are returned as
 * false with a reason in error.
 */
#include "tools/sim/SlavePlan.h"

#include <algorithm>
#include <charconv>

#include "tools/common/LineOptionRows.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SimCommandLine.h"

namespace sim {
namespace {

// Start offsets are whole steps, so that every slave shows each phase it
// reaches at the same moments into it as the first one would.
long start_of(std::size_t index, std::size_t count, int step_seconds) {
    // Multiplies before dividing, as index / count alone would be 0 in whole numbers. In a 1000 s
    // loop, slave 1 of 3 gets 333.
    const long offset =
        Scenario::cycle_seconds() * static_cast<long>(index) / static_cast<long>(count);
    // Rounds down to a whole step: 333 with steps of 35 gives 9 * 35 = 315. A step of 0 skips
    // this, which would divide by zero.
    return step_seconds > 0 ? offset / step_seconds * step_seconds : offset;
}

bool served(const std::vector<int>& addresses, int address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

std::string not_served(const char* option, int address) {
    return std::string("--") + option + " names slave " + std::to_string(address) +
           ", which is not served";
}

}  // namespace

// Takes one item per pass until no comma is left. An empty item does not parse, so "1,,2" and "1,"
// are refused. After a failure, addresses still holds the items read before the bad one.
bool parse_addresses(std::string_view list, std::vector<int>& addresses, std::string& error) {
    addresses.clear();
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        int address = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), address);
        // from_chars stops quietly at the first character it can't use, so the end check is what
        // refuses "12x".
        if (ec != std::errc() || end != item.data() + item.size() ||
            !line_rows::kSlave.accepts(address)) {
            error = "bad slave address '" + std::string(item) + "' (1-247)";
            return false;
        }
        if (served(addresses, address)) {
            error = "slave " + std::to_string(address) + " given twice";
            return false;
        }
        addresses.push_back(address);
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Splits at the first colon: "2:1,5" gives slave 2 and rest "1,5". rest points into text's
// characters, which must outlive it.
bool split_slave(std::string_view text, std::optional<int>& slave, std::string_view& rest,
                 std::string& error) {
    const std::size_t colon = text.find(':');
    slave.reset();
    rest = text;
    if (colon == std::string_view::npos) return true;
    std::vector<int> one;
    if (!parse_addresses(text.substr(0, colon), one, error) || one.size() != 1) {
        // "1,2:5" parses as a list and leaves no reason behind, so it is set here.
        if (one.size() > 1) error = "one slave before ':' in '" + std::string(text) + "'";
        return false;
    }
    slave = one.front();
    rest = text.substr(colon + 1);
    return true;
}

bool plan_slaves(const SimOptions& o, std::vector<SlavePlan>& plans, std::string& error) {
    const std::vector<int> addresses = o.slaves.empty() ? std::vector<int>{o.slave} : o.slaves;
    // The comma operator sets error first and then returns false. These checks run before plans is
    // cleared, so an unknown address leaves the caller's plans as they were.
    for (int address : o.dead)
        if (!served(addresses, address)) return error = not_served("dead", address), false;
    // Key 0 holds the count meant for every slave, so it is not looked up among the addresses.
    for (const auto& [address, count] : o.dead_after)
        if (address != 0 && !served(addresses, address))
            return error = not_served("dead-after", address), false;
    for (const auto& [address, plan] : o.slave_faults)
        if (!served(addresses, address))
            return error = "a fault list names slave " + std::to_string(address) +
                           ", which is not served",
                   false;

    plans.clear();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SlavePlan plan;
        plan.address = addresses[i];
        plan.start_seconds = start_of(i, addresses.size(), o.step_seconds);
        plan.faults = o.faults;
        plan.answer_delay = o.answer_delay;
        if (i > 0) {
            // Unsigned, so a seed at the top of its range wraps: 4294967295 with i = 1 gives 0.
            // Without a new seed the copies would repeat the first slave's draws.
            const std::uint32_t seed = o.seed + static_cast<std::uint32_t>(i);
            plan.faults.set_random(o.fault_rate, seed);
            // The salt gives the delays a different seed from the faults, so the two don't start
            // from the same one.
            plan.answer_delay.seed(seed ^ kAnswerDelaySalt);
        }
        const auto own = o.slave_faults.find(plan.address);
        // The slave's own list is added to the shared one, and a clash ends planning with plans
        // only partly filled.
        if (own != o.slave_faults.end() && !plan.faults.merge(own->second, error)) {
            error = "slave " + std::to_string(plan.address) + ": " + error;
            return false;
        }
        plan.dead = std::find(o.dead.begin(), o.dead.end(), plan.address) != o.dead.end();
        const auto after = o.dead_after.find(plan.address);
        const auto every = o.dead_after.find(0);
        // The slave's own count wins over the common one: with 0 -> 100 and 2 -> 40, slave 2 stops
        // after 40 and the others after 100.
        if (after != o.dead_after.end())
            plan.dead_after = after->second;
        else if (every != o.dead_after.end())
            plan.dead_after = every->second;
        plans.push_back(std::move(plan));
    }
    return true;
}

}  // namespace sim
