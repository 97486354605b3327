#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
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

    // The line is whichever TCP connection `listener` accepted last, rather
    // than a fixed one: a connection that ends is no broken line, the next is
    // awaited, and answers meanwhile are lost as a dropped connection loses
    // them. Before start().
    void accept_on(int listener);

    void start();
    void stop();
    // The line broke (read error or hang-up of a real device).
    bool failed() const { return failed_; }

    // From now on the line keeps the time of a real one: a byte takes
    // `character` on the wire, requests included, and an answer starts no
    // sooner than `silence` after its request has ended. Before start().
    void pace(std::chrono::nanoseconds character, std::chrono::nanoseconds silence) {
        character_ = character;
        silence_ = silence;
    }

    // The address byte of the request coming in: the first byte that came
    // since the serving loop last took a request in. The Modbus layer
    // serves one address at a time, and must be told which before it reads.
    std::optional<std::uint8_t> frame_address();
    // The serving loop has taken a request in (or given up on one): the next
    // byte starts another.
    void frame_taken();

    // A late answer waits to go out in front of the next one.
    bool holding() const { return !held_.empty(); }

    bool take_answer(int length, std::vector<std::uint8_t>& answer, std::string& error);
    // Sends the answer `turnaround` after the line allows it, as its fault says.
    bool deliver(std::vector<std::uint8_t> answer, FaultKind fault, int slow_ms,
                 std::chrono::milliseconds turnaround, const std::atomic<bool>& stop,
                 std::string& error);

private:
    using clock = std::chrono::steady_clock;

    void copy_requests();
    // Waits a while for the next connection; true when one came.
    bool accept_next();
    void drop_connection();
    // Writes to the line as it is now; a connection that went counts as written.
    bool write_line(const std::uint8_t* data, std::size_t size);
    // The moment the wire is free after `bytes` more from `from` on.
    void occupy(clock::time_point from, std::size_t bytes);
    bool send_paced(const std::vector<std::uint8_t>& answer, clock::time_point start,
                    const std::atomic<bool>& stop);

    int line_;  // -1 between connections
    int inner_;
    int listener_ = -1;
    // Held while the line is written, and while a connection is dropped: the
    // serving loop never writes to a descriptor closed under it.
    std::mutex line_mutex_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::chrono::nanoseconds character_{0};  // 0: not paced
    std::chrono::nanoseconds silence_{0};
    // When the last byte on the wire ends, in steady-clock ticks (the relay's
    // thread writes it for requests, the serving loop for answers).
    std::atomic<clock::rep> wire_free_{0};
    std::mutex frame_mutex_;
    bool between_frames_ = true;
    std::optional<std::uint8_t> frame_address_;
    // A late answer, sent when the next one goes out.
    std::vector<std::uint8_t> held_;
};

}  // namespace sim
