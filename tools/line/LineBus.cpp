/*
 * Runs one thread that carries the requests of several controllers over one line. A request waits
 * in its controller's slot_; run() takes it out, gives up mutex_ while the controller carries it,
 * and books the result with the mutex held again. A finished round goes through round_ended() into
 * the queue that next_round() empties. When no request waits and no round is on, run() asks the
 * schedule which controller is to begin one. start() sizes the schedule by the controllers added
 * so far, so they all have to be added before it.
 */
#include "tools/line/LineBus.h"

#include <sys/prctl.h>

#include <algorithm>
#include <sstream>

#include "tools/line/LineTransport.h"

namespace line {

namespace {

class RtuBusLine : public BusLine {
public:
    explicit RtuBusLine(std::unique_ptr<RtuLine> line) : line_(std::move(line)) {}

    LineAnswer exchange(const LineRequest& request) override { return line_->exchange(request); }
    bool reopen(std::string& error) override { return line_->reopen(error); }
    const std::string& device() const override { return line_->device(); }
    void settle() override { line_->settle_after_failure(); }
    void set_stop_flag(const std::atomic<bool>* flag) override { line_->set_stop_flag(flag); }

private:
    std::unique_ptr<RtuLine> line_;
};

}  // namespace

std::unique_ptr<BusLine> bus_line(std::unique_ptr<RtuLine> line) {
    return std::make_unique<RtuBusLine>(std::move(line));
}

// Destroying a std::thread that is still joinable ends the program, so the loop is joined first.
LineBus::~LineBus() { stop(); }

void LineBus::add(LineTransport& station) {
    // The schedule and in_round_ use this same position in stations_ to name a controller.
    station.index_ = stations_.size();
    stations_.push_back(&station);
}

void LineBus::start(std::unique_ptr<BusLine> line, Options options) {
    // An earlier loop has to be over before line_ is replaced, since it uses the line without
    // holding the mutex.
    stop();
    line_ = std::move(line);
    line_stop_ = false;
    line_->set_stop_flag(&line_stop_);
    options_ = options;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        running_ = true;
        rounds_over_ = false;
        gone_ = false;
        in_round_.reset();
        last_exchange_end_.reset();
        BusSchedule::Settings settings;
        settings.interval = options.interval.value_or(std::chrono::microseconds(0));
        settings.lost_after = options.lost_after;
        settings.lost_after_rounds = options.lost_after_rounds;
        // Alone on the line a controller keeps no other waiting: its rounds go on.
        settings.probing = stations_.size() > 1;
        schedule_.emplace(settings, stations_.size(), clock::now());
        for (std::size_t i = 0; i < stations_.size(); ++i)
            schedule_->retire(i, limit_reached(*stations_[i]));
    }
    // Started last, once everything the loop reads is in place.
    loop_ = std::thread(&LineBus::run, this);
}

void LineBus::stop() {
    // Not running: nothing to stop, and the controllers may be gone already.
    if (!loop_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // During an exchange the loop does not hold the mutex or look at stopping_; the waits on the
    // line look at this flag instead.
    line_stop_ = true;
    work_.notify_all();
    notify_waiters();
    if (loop_.joinable()) loop_.join();
}

void LineBus::extend_rounds(int more) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.max_rounds += more;
        rounds_over_ = false;
        // Every limit is worked out afresh: with max_rounds raised from 10 to 15, a controller
        // that stood at 10 is no longer at its limit.
        if (schedule_)
            for (std::size_t i = 0; i < stations_.size(); ++i)
                schedule_->retire(i, limit_reached(*stations_[i]));
    }
    work_.notify_all();
}

// Leaves stopping_ alone and joins nothing, so the thread still has to be ended by stop().
void LineBus::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    line_stop_ = true;
    notify_waiters();
}

void LineBus::notify_waiters() {
    reports_changed_.notify_all();
    for (LineTransport* station : stations_) station->idle_.notify_all();
}

std::optional<RoundReport> LineBus::next_round(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    reports_changed_.wait_for(lock, timeout, [this] {
        return !reports_.empty() || interrupted_ || stopping_ || !running_ || rounds_over_ || gone_;
    });
    // Reports come before any reason to give up: those still queued after a stop are handed out
    // one a call, and only then does the caller get none.
    if (reports_.empty()) return std::nullopt;
    RoundReport report = std::move(reports_.front());
    reports_.pop_front();
    return report;
}

bool LineBus::lost(std::size_t station) {
    std::lock_guard<std::mutex> lock(mutex_);
    return schedule_ && schedule_->lost(station);
}

int LineBus::probes(std::size_t station) {
    std::lock_guard<std::mutex> lock(mutex_);
    return schedule_ ? schedule_->probes(station) : 0;
}

bool LineBus::line_gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

bool LineBus::limit_reached(const LineTransport& station) const {
    // Without this return a limit of 0 would count as reached at once, as 0 >= 0 holds.
    if (options_.max_rounds == 0) return false;
    const int counted = stations_.size() == 1 ? station.rounds_started_ : station.rounds_completed_;
    return counted >= options_.max_rounds;
}

LineTransport* LineBus::waiting_request() const {
    // The controller whose round is on comes last. With controller 0 in its round and commands
    // waiting at 1 and 2, the order is 1, 2, then 0.
    LineTransport* const current = in_round_ ? stations_[*in_round_] : nullptr;
    for (LineTransport* station : stations_)
        if (station != current && station->slot_) return station;
    return current != nullptr && current->slot_ ? current : nullptr;
}

void LineBus::round_ended(LineTransport& station, RoundReport report, clock::time_point now) {
    const std::size_t at = station.index_;
    // Nothing came back at all: the one kind of failure that says the
    // controller is not there.
    const bool silent = report.end == RoundEnd::timeout && report.errors == report.requests;
    schedule_->ended(at, report.completed(), silent, now);
    // Asked only after ended() has booked this round, so that the report tells how the controller
    // stands with it included.
    report.lost = schedule_->lost(at);
    if (in_round_ == at) in_round_.reset();
    if (limit_reached(station)) schedule_->retire(at);
    rounds_over_ = options_.max_rounds > 0 &&
                   std::all_of(stations_.begin(), stations_.end(),
                               [this](const LineTransport* s) { return limit_reached(*s); });
    reports_.push_back(std::move(report));
    reports_changed_.notify_all();
}

void LineBus::run() {
    // The line's waits (the silence after every answer) end within a
    // microsecond or so of their time, not the default 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Held throughout, except while a request is carried, a round is begun, the line is reopened,
    // or the loop waits for work.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (LineTransport* station = waiting_request()) {
            // With a gap of 5 ms and an exchange that ended at 100 ms, a request found at 102 ms
            // is held back until 105 ms.
            if (options_.gap.count() > 0 && last_exchange_end_) {
                const auto ready =
                    *last_exchange_end_ + std::chrono::duration_cast<clock::duration>(options_.gap);
                if (clock::now() < ready) {
                    // Then looked at afresh: the request may have been replaced.
                    work_.wait_until(lock, ready, [this] { return stopping_; });
                    continue;
                }
            }
            // Taken out and numbered before the mutex is released, so the slot is free for another
            // request during the exchange, while `seq` still tells which one this result belongs
            // to.
            LineRequest request = std::move(*station->slot_);
            station->slot_.reset();
            const std::uint64_t seq = station->posted_;
            const std::uint64_t number = ++carried_;
            lock.unlock();
            const bool answered = station->carry(std::move(request), seq, number);
            // The wait for a quiet line after a failure is the failed
            // controller's, not the round of whoever goes next.
            if (!answered && stations_.size() > 1) line_->settle();
            lock.lock();
            const auto now = clock::now();
            last_exchange_end_ = now;
            station->carried(seq);
            // A request in the slot again means there is more to carry, so the end of the
            // transaction is looked for only when the slot is empty.
            if (!station->slot_)
                if (auto report = station->end_transaction(now))
                    round_ended(*station, std::move(*report), now);
            // The plain name would find the member line_gone(), which takes no fault and locks the
            // mutex already held here.
            if (line::line_gone(station->last_answer_.fault)) {
                if (options_.reconnect) {
                    if (reconnect(lock, std::string(line_fault_text(station->last_answer_.fault)) +
                                            ": " + station->last_answer_.detail))
                        station->last_answer_ = LineAnswer{};
                } else {
                    // The loop itself goes on: no new round starts, but requests in the slots are
                    // still taken.
                    gone_ = true;
                    reports_changed_.notify_all();
                }
            }
            // Back to the slots first, so that a waiting request goes before a new round.
            continue;
        }

        // The maximum stands for no known time; the loop then sleeps until it is notified.
        clock::time_point wake = clock::time_point::max();
        if (options_.interval && !in_round_ && !gone_) {
            if (const auto next = schedule_->next(clock::now(), wake)) {
                LineTransport& station = *stations_[*next];
                const bool probe = schedule_->lost(*next);
                // A controller's own mutexes come before this one in the lock order, so
                // begin_round() is called without it.
                lock.unlock();
                const bool began = station.begin_round(probe);
                lock.lock();
                if (!began) continue;  // a command goes first
                schedule_->started(*next);
                in_round_ = *next;
                // A round that posted no request has no exchange to end it, so it is ended here;
                // otherwise in_round_ would stay set and block further rounds.
                if (!station.slot_)
                    if (auto report = station.end_transaction(clock::now()))
                        round_ended(station, std::move(*report), clock::now());
                continue;
            }
        }
        // Neither wait has a condition of its own: after any wake-up, even a spurious one, the
        // loop checks everything again from the top.
        if (wake != clock::time_point::max())
            work_.wait_until(lock, wake);
        else
            work_.wait(lock);
    }
    // A round cut off by the stop still gets its report, marked as interrupted.
    if (in_round_) {
        LineTransport& station = *stations_[*in_round_];
        if (station.round_) {
            station.round_->broken = RoundEnd::interrupted;
            const auto now = clock::now();
            if (auto report = station.end_transaction(now))
                round_ended(station, std::move(*report), now);
        }
    }
    // Commands still open are told of the stop before the waiters are woken, so none is left
    // waiting for a loop that has ended.
    for (LineTransport* station : stations_)
        station->command_ended(LineTransport::CommandRequest::Fate::stopped);
    running_ = false;
    notify_waiters();
}

// Called and left with the mutex held; it is free during the pauses and while the device is being
// opened.
bool LineBus::reconnect(std::unique_lock<std::mutex>& lock, const std::string& what) {
    const std::string& device = line_->device();
    auto pause = std::chrono::milliseconds(500);
    const auto seconds = [](std::chrono::milliseconds ms) {
        std::ostringstream text;
        text << static_cast<double>(ms.count()) / 1000.0 << " s";
        return text.str();
    };
    if (log_) log_("vorlan-host: " + what + "; reopening it in " + seconds(pause));
    for (;;) {
        // Only a stop cuts the pause short; a newly posted request wakes the wait but does not end
        // it.
        if (work_.wait_for(lock, pause, [this] { return stopping_; })) return false;
        std::string error;
        lock.unlock();
        const bool back = line_->reopen(error);
        lock.lock();
        if (back) {
            if (log_) log_("vorlan-host: the line is back on " + device);
            return true;
        }
        // The pauses run 0.5, 1, 2, 4 and 8 s, then stay at 10 s.
        pause = std::min(2 * pause, std::chrono::milliseconds(10000));
        if (log_) log_("vorlan-host: " + error + "; again in " + seconds(pause));
    }
}

}  // namespace line
