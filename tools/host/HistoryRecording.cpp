#include "tools/host/HistoryRecording.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/host/Console.h"

Moment moment_now() {
    using namespace std::chrono;
    return {duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()};
}

Setup HistoryRecording::open(const std::string& path, EventDetector::Options detection,
                             TierPolicy tiers) {
    const StoreResult opened = store_.open(path, HistoryStore::Mode::write);
    if (!opened.ok()) return SetupError{ExitCode::usage, "history: " + opened.message};
    // Two hosts writing one store would interleave their rounds and events.
    const std::string busy = writer_lock_.lock(path + "-host.lock", path);
    if (!busy.empty()) {
        store_.close();
        return SetupError{ExitCode::usage, "history: " + busy};
    }
    tiers_.emplace(store_, tiers);
    if (const StoreResult prepared = tiers_->prepare(); !prepared.ok()) {
        tiers_.reset();
        store_.close();
        return SetupError{ExitCode::usage, "history: " + prepared.message};
    }
    recorder_.emplace(store_, std::move(detection),
                      [this](const HistoryEvent& event) { told(event); });
    return std::nullopt;
}

void HistoryRecording::told(const HistoryEvent& event) {
    say(event_line(event, Zone::local));
    if (event_watcher_) event_watcher_(event);
    if (listener_) recorded_.push_back(event);
}

void HistoryRecording::thin() {
    if (!tiers_) return;
    // Between rounds, on this thread: the line's thread only queues its saves
    // meanwhile, so a step holds neither the line nor a reader (WAL).
    const auto started = std::chrono::steady_clock::now();
    ThinStep done;
    const StoreResult result = tiers_->step(moment_now().utc_ms, done);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                              started);
    thin_more_ = result.ok() && done.more;
    if (done.windows > 0 || done.event) {
        ++thinning_steps_;
        thinned_windows_ += done.windows;
        longest_thinning_ = std::max(longest_thinning_, took);
    }
    if (done.event) told(*done.event);
    note(result);
}

void HistoryRecording::saved(int round, const unsigned char* data, unsigned len) {
    Pending pending{moment_now(), round, std::vector<unsigned char>(data, data + len)};
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(pending));
}

void HistoryRecording::round_ended(const RoundReport& report) {
    if (!recorder_) return;
    // The round's totals as the line counted them. Per-request figures are
    // not kept by the line yet; they go here once it does.
    LineFigures line;
    line.requests = report.requests;
    line.errors = report.errors;
    line.round_ms = static_cast<double>(report.duration.count()) / 1000.0;
    store_pending(report.number, line);
    thin();
    // A write that took the line, or our own stop, says nothing of the line.
    const bool failed = !report.completed() && report.end != RoundEnd::command_took_line &&
                        report.end != RoundEnd::interrupted;
    note(failed ? recorder_->failed_round(moment_now()) : recorder_->tick(moment_now()));
    if (listener_ && !report.completed()) listener_->round_broken(line);
}

void HistoryRecording::idle() {
    if (recorder_) note(recorder_->tick(moment_now()));
    if (thin_more_) thin();
}

void HistoryRecording::finish() {
    if (!recorder_) return;
    store_pending(std::nullopt, std::nullopt);
    if (!tiers_) return;
    ThinStep done;
    const StoreResult result = tiers_->finish(moment_now().utc_ms, done);
    if (done.event) told(*done.event);
    note(result);
    if (thinning_steps_ == 0) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "history: thinned %lld window(s) in %lld step(s), the longest %.1f ms",
                  static_cast<long long>(thinned_windows_), static_cast<long long>(thinning_steps_),
                  static_cast<double>(longest_thinning_.count()) / 1000.0);
    say(text);
}

void HistoryRecording::store_pending(std::optional<int> round,
                                     const std::optional<LineFigures>& line) {
    std::deque<Pending> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!pending_.empty() && (!round || pending_.front().round <= *round)) {
            due.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
    }
    for (const Pending& p : due) {
        const bool its_round = round && p.round == *round;
        const std::optional<LineFigures> figures = its_round ? line : std::nullopt;
        note(recorder_->saved(p.at, p.round, p.bytes.data(), p.bytes.size(), figures));
        if (listener_) listener_->record_saved(p.at, p.round, p.bytes, figures);
    }
}

void HistoryRecording::note(const StoreResult& result) {
    if (listener_ && !recorded_.empty()) {
        listener_->events_recorded(recorded_, result.ok());
        recorded_.clear();
    }
    if (result.ok()) return;
    const std::string text = "history: " + result.message;
    say(text);
    if (first_failure_.empty()) first_failure_ = text;
}
