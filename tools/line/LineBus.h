#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/line/BusSchedule.h"
#include "tools/line/RoundReport.h"
#include "tools/line/RtuLine.h"

namespace line {

class LineTransport;

// What the bus needs of a line: one exchange at a time, and a way back when
// the device went away. RtuLine is the real one; tests stand a fake in.
class BusLine {
public:
    virtual ~BusLine() = default;
    virtual LineAnswer exchange(const LineRequest& request) = 0;
    virtual bool reopen(std::string& error) = 0;
    virtual const std::string& device() const = 0;
    // After a failed exchange: waits until a late answer can no longer
    // come, as the next exchange would have to first.
    virtual void settle() = 0;
    // Every wait on the line looks at `flag` and gives up once it is set.
    virtual void set_stop_flag(const std::atomic<bool>* flag) = 0;
};

// An RtuLine as the bus's line.
std::unique_ptr<BusLine> bus_line(std::unique_ptr<RtuLine> line);

// One line and the controllers on it (each a LineTransport: one driver and
// its requests). One loop thread owns the line: it carries one exchange at a
// time, any controller's command first, and starts the rounds in turns
// (BusSchedule), so a round holds the line from its first request to its
// last. A dead controller costs the others one timeout a round until it is
// lost, then one a probe.
class LineBus {
public:
    struct Options {
        // Pause between the end of one round of a controller and the start
        // of its next; none: the loop starts no rounds and only carries
        // commands.
        std::optional<std::chrono::microseconds> interval;
        // Rounds of each controller; 0: no limit. Alone on the line, a
        // controller counts the rounds it starts; with others, the rounds it
        // completes, so that a dead one holds up no end.
        int max_rounds = 0;
        // When the device goes away: reopen it, with a growing pause between
        // tries, rather than stop.
        bool reconnect = false;
        // Quiet kept after each exchange before the next request, beyond the
        // line's own silence (slow converters).
        std::chrono::microseconds gap{0};
        // When a controller among several counts as lost (BusSchedule).
        std::chrono::milliseconds lost_after{10'000};
        int lost_after_rounds = 2;
        // A read that gets no answer, or a garbled one, is sent again so many
        // times before its round counts as broken; a lost controller's probe
        // never is.
        int retries = 0;
    };
    using Log = std::function<void(const std::string&)>;

    explicit LineBus(Log log) : log_(std::move(log)) {}
    ~LineBus();
    LineBus(const LineBus&) = delete;
    LineBus& operator=(const LineBus&) = delete;

    // Before start(): a controller on the line, in turn order.
    void add(LineTransport& station);
    std::size_t size() const { return stations_.size(); }

    // Runs the loop on `line`. The line is used only by the loop from now on.
    void start(std::unique_ptr<BusLine> line, Options options);
    void start(std::unique_ptr<RtuLine> line, Options options) {
        start(bus_line(std::move(line)), options);
    }
    // Stops the loop; a request on the line is finished first.
    void stop();
    // Lets the loop start `more` rounds of each controller beyond max_rounds.
    void extend_rounds(int more);
    // Makes waiters return and a wait on the line end within 100 ms (from a
    // signal thread).
    void interrupt();

    // Next round report of any controller, oldest first; none when the loop
    // has stopped (or was asked to stop) and no report is left, or on timeout.
    std::optional<RoundReport> next_round(std::chrono::milliseconds timeout);
    // Whether controller `station` counts as lost now, and how often it was probed since.
    bool lost(std::size_t station);
    int probes(std::size_t station);
    // The device went away and is not being reopened: no more rounds start.
    bool line_gone();
    bool reconnects() const { return options_.reconnect; }

private:
    friend class LineTransport;
    using clock = std::chrono::steady_clock;

    void run();
    // The controller whose request goes next: one with a command waiting
    // before the one whose round is on the line. With mutex_ held.
    LineTransport* waiting_request() const;
    // A round of `station` has ended; with mutex_ held.
    void round_ended(LineTransport& station, RoundReport report, clock::time_point now);
    bool limit_reached(const LineTransport& station) const;
    // Reopens the line after it went away, until it is back (true) or the
    // loop stops.
    bool reconnect(std::unique_lock<std::mutex>& lock, const std::string& what);
    void notify_waiters();
    bool line_stopped() const { return line_stop_; }

    Log log_;
    Options options_;
    std::vector<LineTransport*> stations_;
    std::unique_ptr<BusLine> line_;
    std::atomic<bool> line_stop_{false};  // set: waits on the line give up
    std::thread loop_;

    // Guards everything below and every controller's request state; taken
    // after a controller's own mutexes, never before.
    std::mutex mutex_;
    // The loop waits for work (a request posted, more rounds, a stop);
    // next_round for round reports.
    std::condition_variable work_;
    std::condition_variable reports_changed_;
    bool stopping_ = false;
    bool running_ = false;
    bool interrupted_ = false;
    bool rounds_over_ = false;  // every controller's rounds are done
    bool gone_ = false;         // the device went away
    std::deque<RoundReport> reports_;
    std::optional<BusSchedule> schedule_;
    std::optional<std::size_t> in_round_;  // the controller whose round holds the line
    std::uint64_t carried_ = 0;            // requests put on the line
    std::optional<clock::time_point> last_exchange_end_;
};

}  // namespace line
