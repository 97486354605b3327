#pragma once

#include <modbus.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/sim/FaultPlan.h"
#include "tools/sim/Relay.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SimOptionRows.h"
#include "tools/sim/SlavePlan.h"

namespace sim {

struct ServeSettings {
    int exception_code = sim_rows::kExceptionCode.fallback;
    int slow_ms = sim_rows::kSlowMs.fallback;
    std::uint64_t rounds = sim_rows::kRounds.fallback;  // 0: until stopped
    int step_seconds = sim_rows::kStepSeconds.fallback;
    bool verbose = false;
    int master_retries = sim_rows::kMasterRetries.fallback;
};

// The controllers' side of the bus: receives requests from the inner line,
// hands each to the slave it is addressed to, which counts its rounds, moves
// its scenario on at the start of each and answers through the relay.
class Server {
public:
    Server(modbus_t* ctx, Relay& relay, std::vector<SlavePlan> slaves, std::FILE* served_log,
           std::FILE* fault_log, ServeSettings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until `stop` is set or every slave has served its last round.
    // False when the line broke; `error` then says how.
    bool run(const std::atomic<bool>& stop, std::string& error);

private:
    struct Request {
        int function;
        int address;
        int word;  // the count, or the value of a single write
    };
    struct MappingFree {
        void operator()(modbus_mapping_t* map) const { modbus_mapping_free(map); }
    };
    struct Slave {
        SlavePlan plan;
        Scenario scenario;
        std::unique_ptr<modbus_mapping_t, MappingFree> map;
        std::uint64_t requests = 0;
        std::uint64_t round = 0;
        bool done = false;                // served its last round
        bool opening_unanswered = false;  // its last request opened a round and got no answer
        int asked_again = 0;              // opening reads in a row that showed the same moment
        // What the master wrote stays as written; the scenario no longer drives it.
        std::bitset<kCoilCount> coils_written;
        std::bitset<kRegisterCount> registers_written;
    };
    enum class Taken { served, all_done, failed };

    Request parse(const std::uint8_t* req, int length) const;
    // Waits for a request to come in; false when none came for a while.
    bool request_waiting();
    Taken take(Slave& slave, const std::uint8_t* req, int length, const std::atomic<bool>& stop,
               std::string& error);
    bool all_done() const;
    void begin_round(Slave& slave);
    bool answer(Slave& slave, const std::uint8_t* req, int length, const Request& request,
                FaultKind fault, std::chrono::milliseconds turnaround,
                const std::atomic<bool>& stop, std::string& error);
    void note_writes(Slave& slave, const Request& request,
                     const std::vector<std::uint8_t>& answer) const;
    // "vorlan-sim: " or "vorlan-sim: slave 2 ", to start a verbose line.
    std::string speaker(const Slave& slave) const;

    modbus_t* ctx_;
    int header_;    // bytes in front of a frame's function code; the address is the last
    bool checked_;  // a frame ends with a CRC (RTU), else not (Modbus TCP)
    Relay& relay_;
    std::vector<Slave> slaves_;
    bool named_;  // several slaves: logs name theirs
    std::FILE* served_log_;
    std::FILE* fault_log_;
    ServeSettings settings_;
};

}  // namespace sim
