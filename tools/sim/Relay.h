#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/FaultPlan.h"

namespace sim {

// Stands between the line the master talks on and the inner pty that the
// Modbus layer serves. A thread copies requests inward as they arrive. Each
// answer is taken out by the serving loop, which knows its length from the
// Modbus layer, and goes out to the line with the line fault of its request.
class Relay {
public:
    Relay(int line, int inner) : line_(line), inner_(inner) {}
    ~Relay() { stop(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void start();
    void stop();
    // The line broke (read error or hang-up of a real device).
    bool failed() const { return failed_; }

    // A late answer waits to go out in front of the next one.
    bool holding() const { return !held_.empty(); }

    bool take_answer(int length, std::vector<std::uint8_t>& answer, std::string& error);
    bool deliver(std::vector<std::uint8_t> answer, FaultKind fault, int slow_ms,
                 const std::atomic<bool>& stop, std::string& error);

private:
    void copy_requests();

    int line_;
    int inner_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    // A late answer, sent when the next one goes out.
    std::vector<std::uint8_t> held_;
};

}  // namespace sim
