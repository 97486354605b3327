#pragma once

#include <modbus.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/sim/AnswerDelay.h"
#include "tools/sim/FaultPlan.h"
#include "tools/sim/Relay.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SimOptionRows.h"

namespace sim {

struct ServeSettings {
    int exception_code = sim_rows::kExceptionCode.fallback;
    int slow_ms = sim_rows::kSlowMs.fallback;
    std::uint64_t rounds = sim_rows::kRounds.fallback;  // 0: until stopped
    AnswerDelay answer_delay;                           // drawn for every request, answered or not
    bool verbose = false;
    int master_retries = sim_rows::kMasterRetries.fallback;
};

// The controller's side of the bus: receives requests from the inner pty,
// counts rounds, moves the scenario on at the start of each round and answers
// through the relay.
class Server {
public:
    Server(modbus_t* ctx, Relay& relay, Scenario scenario, FaultPlan faults, std::FILE* served_log,
           std::FILE* fault_log, ServeSettings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until `stop` is set or the last round has been served. False when
    // the line broke; `error` then says how.
    bool run(const std::atomic<bool>& stop, std::string& error);

private:
    struct Request {
        int function;
        int address;
        int word;  // the count, or the value of a single write
    };

    static Request parse(const std::uint8_t* req, int length, int header);
    void begin_round();
    bool answer(const std::uint8_t* req, int length, const Request& request, FaultKind fault,
                std::chrono::milliseconds turnaround, const std::atomic<bool>& stop,
                std::string& error);
    void note_writes(const Request& request, const std::vector<std::uint8_t>& answer);

    modbus_t* ctx_;
    modbus_mapping_t* map_;
    Relay& relay_;
    Scenario scenario_;
    FaultPlan faults_;
    std::FILE* served_log_;
    std::FILE* fault_log_;
    ServeSettings settings_;
    std::uint64_t requests_ = 0;
    std::uint64_t round_ = 0;
    bool opening_unanswered_ = false;  // the last request opened a round and got no answer
    int asked_again_ = 0;              // opening reads in a row that showed the same moment
    // What the master wrote stays as written; the scenario no longer drives it.
    std::bitset<kCoilCount> coils_written_;
    std::bitset<kRegisterCount> registers_written_;
};

}  // namespace sim
