#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

// One line for several single-slave simulators: a pty of its own, each
// request on it handed to the simulator at its address, each answer handed
// back. A request to an address nobody serves gets no answer, as from a dead
// controller. Every simulator sees only its own requests.
class SlaveBridge {
public:
    // The simulators' ptys by slave address; a slave in `dies_after` is
    // handed that many requests, and none after them.
    explicit SlaveBridge(const std::map<int, std::string>& served,
                         const std::map<int, std::uint64_t>& dies_after = {});
    ~SlaveBridge();
    SlaveBridge(const SlaveBridge&) = delete;
    SlaveBridge& operator=(const SlaveBridge&) = delete;

    // What the host opens; empty if the bridge could not be made.
    const std::string& pty() const { return pty_; }

private:
    void run();

    int master_ = -1;
    int line_ = -1;  // the host's end, held so that the master never reads a hang-up
    std::string pty_;
    std::map<int, int> served_;          // address, the simulator's pty
    std::map<int, std::uint64_t> left_;  // requests a dying one still gets
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
