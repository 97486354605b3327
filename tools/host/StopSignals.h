#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

class LineTransport;

// SIGINT and SIGTERM, blocked in every thread and taken by one thread that
// asks the run to wind down: it interrupts the transport being watched. A
// second signal ends the process at once, after SIGTERM to the simulator
// child being watched. SIGUSR1, taken by the same thread, asks for the
// statistics table.
class StopSignals {
public:
    // Blocks the signals and starts the thread that takes them; call before
    // any other thread starts, so that every thread inherits the mask.
    static StopSignals& start();

    bool requested() const { return requested_; }
    // Whether SIGUSR1 came since the last call.
    bool take_table_request() const { return table_requested_.exchange(false); }

    // What a signal acts on; null or -1 for nothing. Once watch() returns,
    // no signal acts on the transport watched before: it may go.
    void watch(LineTransport* transport) {
        std::lock_guard<std::mutex> lock(watch_mutex_);
        transport_ = transport;
    }
    void watch_child(pid_t pid) { child_ = pid; }

private:
    StopSignals() = default;
    void take();

    std::atomic<bool> requested_{false};
    mutable std::atomic<bool> table_requested_{false};
    std::mutex watch_mutex_;  // held while a signal acts on the transport
    LineTransport* transport_ = nullptr;
    std::atomic<pid_t> child_{-1};
};
