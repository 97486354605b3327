#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/faults.h"

namespace sim {

// A pseudo-terminal pair in raw mode. The simulator keeps both sides open for
// the pair's whole life, so a peer may open and close the slave side as often
// as it likes without the master side seeing a hang-up.
class Pty {
public:
    static std::unique_ptr<Pty> open(std::string& error);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    // Bytes written to the master side that no reader of the slave side has taken yet.
    int unread() const;

private:
    Pty() = default;

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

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

    bool take_answer(int length, std::vector<std::uint8_t>& answer, std::string& error);
    bool deliver(std::vector<std::uint8_t> answer, FaultKind fault, int slow_ms, const std::atomic<bool>& stop,
                 std::string& error);

private:
    void copy_requests();

    int line_;
    int inner_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace sim
