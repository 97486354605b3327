#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/run/WriteOperands.h"
#include "tools/line/LineTransport.h"

// Who asked for a write. The command line is the operator at the
// controller's own host; the console and the broker are remote.
enum class WriteOrigin { command_line, console, broker };

struct WriteSource {
    WriteOrigin origin = WriteOrigin::command_line;
    // As the write's event names it: "command line", "console 127.0.0.1:50312",
    // "mqtt vorlan/1/write id a1".
    std::string text;
};

// The checks a write passes before it may go on the line: the controller's
// state must be known (a completed round no older than two intervals, an
// interval being the pause between rounds and the last completed round's
// own length) and, from the console and the broker, every register written
// must be one the configuration lets be written remotely. Rounds are told
// on the round loop's thread; writes are judged on any.
class WriteGuard {
public:
    using Clock = std::chrono::steady_clock;

    WriteGuard(std::chrono::microseconds pause, std::vector<int> remote_registers)
        : pause_(pause), remote_(std::move(remote_registers)) {}

    void round_ended(const line::RoundReport& report, Clock::time_point at);

    // Why `write` from `origin` must not go out at `now`; nothing when it may.
    std::optional<std::string> refusal(WriteOrigin origin, const RegisterWrite& write,
                                       Clock::time_point now) const;

    // Whether the last completed round is recent enough for a write at `now`.
    bool fresh(Clock::time_point now) const { return !stale(now); }

private:
    std::optional<std::string> stale(Clock::time_point now) const;

    const std::chrono::microseconds pause_;
    const std::vector<int> remote_;

    mutable std::mutex mutex_;
    std::optional<Clock::time_point> completed_at_;  // the end of the last completed round
    std::chrono::microseconds round_length_{};       // of that round
};
