#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

namespace line {
class LineTransport;
}

// SIGINT and SIGTERM, blocked in every thread and taken by one thread that
// asks the run to wind down: it interrupts the transport being watched. A
// second signal ends the process at once, after SIGTERM to the simulator
// child being watched. SIGUSR1, taken by the same thread, asks for the
// statistics table. The first stop signal also tells a service manager that
// the host is stopping. With `take_hangup` (under a service manager, where
// nothing but a reload request sends it) SIGHUP is taken too, and said to
// change nothing; otherwise it keeps its default, so that a closed terminal
// still ends the host.
class StopSignals {
public:
    // Blocks the signals and starts the thread that takes them; call before
    // any other thread starts, so that every thread inherits the mask.
    static StopSignals& start(bool take_hangup = false);

    bool requested() const { return requested_; }
    // Whether SIGUSR1 came since the last call.
    bool take_table_request() const { return table_requested_.exchange(false); }

    // What a signal acts on; null or -1 for nothing. Once watch(nullptr) has
    // returned, the signal thread no longer touches the transport it watched.
    void watch(line::LineTransport* transport);
    void watch_child(pid_t pid) { child_ = pid; }

private:
    StopSignals() = default;
    void take(bool take_hangup);

    std::atomic<bool> requested_{false};
    mutable std::atomic<bool> table_requested_{false};
    std::mutex watch_mutex_;                    // held while a signal acts on the transport
    line::LineTransport* transport_ = nullptr;  // guarded by watch_mutex_
    std::atomic<pid_t> child_{-1};
};
