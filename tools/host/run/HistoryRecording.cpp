#include "tools/host/run/HistoryRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/host/views/Console.h"

using line::RoundEnd;
using line::RoundReport;

namespace {

// A file beside the store while saves wait in an open group; one left by a
// host that did not end cleanly says rounds may be lost.
std::string marker_of(const std::string& path) { return path + "-uncommitted"; }

bool make_marker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

Setup HistoryRecording::open(const std::string& path, EventDetector::Options detection,
                             const DutyPlan& duties, TierPolicy tiers, int commit_rounds) {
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
    if (const StoreResult planned = recorder_->plan_duties(duties, moment_now().utc_ms);
        !planned.ok()) {
        recorder_.reset();
        tiers_.reset();
        store_.close();
        return SetupError{ExitCode::usage, "history: " + planned.message};
    }
    duty_plan_ = duties;
    commit_rounds_ = commit_rounds;
    uncommitted_marker_ = marker_of(path);
    if (::access(uncommitted_marker_.c_str(), F_OK) == 0) {
        HistoryEvent lost;
        lost.kind = EventKind::records_lost;
        lost.at_ms = moment_now().utc_ms;
        lost.confirmed_ms = lost.at_ms;
        lost.to_text =
            "the host before ended without committing its last saves: the rounds after the last "
            "record stored (as many as it committed together, or seconds) were not stored";
        told(lost);
        note(store_.save_events({lost}));
        ::unlink(uncommitted_marker_.c_str());
    }
    if (commit_rounds_ > 1 && !make_marker(uncommitted_marker_))
        say("history: " + uncommitted_marker_ +
            ": cannot be made; rounds lost at a power cut would go unnamed");
    return std::nullopt;
}

void HistoryRecording::commit_group(bool all) {
    if (!store_.in_group()) return;
    const bool due = all || static_cast<int>(group_rounds_.size()) >= commit_rounds_ ||
                     moment_now().utc_ms - group_since_ms_ >= 1000LL * commit_rounds_;
    if (!due) return;
    const StoreResult result = store_.end_group();
    if (!result.ok() && !group_rounds_.empty()) {
        const std::string text = "history: rounds " + std::to_string(group_rounds_.front()) +
                                 " to " + std::to_string(group_rounds_.back()) +
                                 " not stored: " + result.message;
        say(text);
        if (first_failure_.empty()) first_failure_ = text;
    } else {
        note(result);
    }
    if (result.ok() && stored_in_group_ && stored_watcher_) stored_watcher_();
    stored_in_group_ = false;
    group_rounds_.clear();
}

void HistoryRecording::told(const HistoryEvent& event) {
    say(event_line(event, Zone::local));
    if (event_watcher_) event_watcher_(event);
    recorded_.push_back(event);
}

void HistoryRecording::thin() {
    if (!tiers_) return;
    // Between rounds, on this thread: the line's thread only queues its saves
    // meanwhile, so a step holds neither the line nor a reader (WAL).
    const auto started = std::chrono::steady_clock::now();
    ThinStep done;
    const StoreResult result = tiers_->step(moment_now().utc_ms, done);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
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
    // In scenario time the moment is known once the round's report is in.
    Pending pending{clock_.scenario_time() ? Moment{} : moment_now(), round,
                    std::vector<unsigned char>(data, data + len)};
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
    clock_.round_ended(report.number);
    store_pending(report.number, line);
    commit_group(false);
    if (!store_.in_group()) thin();
    // A write that took the line, or our own stop, says nothing of the line.
    const bool failed = !report.completed() && report.end != RoundEnd::command_took_line &&
                        report.end != RoundEnd::interrupted;
    const Moment at = clock_.round(report.number);
    note(failed ? recorder_->failed_round(at) : recorder_->tick(at));
    if (listener_ && !report.completed()) listener_->round_broken(line);
    store_taken();
}

void HistoryRecording::idle() {
    if (!recorder_) return;
    note(recorder_->tick(clock_.now()));
    store_taken();
    commit_group(false);
    if (thin_more_ && !store_.in_group()) thin();
}

void HistoryRecording::finish() {
    if (!recorder_) return;
    store_pending(std::nullopt, std::nullopt);
    store_taken();
    commit_group(true);
    if (commit_rounds_ > 1) ::unlink(uncommitted_marker_.c_str());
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

void HistoryRecording::take_event(HistoryEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.push_back(std::move(event));
}

void HistoryRecording::store_taken() {
    std::vector<HistoryEvent> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(taken_);
    }
    if (!taken.empty()) note(recorder_->events(taken));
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
        if (commit_rounds_ > 1 && !store_.in_group()) {
            if (const StoreResult begun = store_.begin_group(); !begun.ok()) note(begun);
            group_since_ms_ = moment_now().utc_ms;
        }
        if (store_.in_group()) group_rounds_.push_back(p.round);
        const bool its_round = round && p.round == *round;
        const std::optional<LineFigures> figures = its_round ? line : std::nullopt;
        const Moment at = clock_.scenario_time() ? clock_.round(p.round) : p.at;
        note(recorder_->saved(at, p.round, p.bytes.data(), p.bytes.size(), figures));
        if (listener_) listener_->record_saved(at, p.round, p.bytes, figures);
    }
}

void HistoryRecording::note(const StoreResult& result) {
    if (!recorded_.empty()) {
        if (listener_) listener_->events_recorded(recorded_, result.ok());
        // A sender reads only what is committed: a group tells it at its commit.
        if (stored_watcher_ && result.ok()) {
            if (store_.in_group())
                stored_in_group_ = true;
            else
                stored_watcher_();
        }
        recorded_.clear();
    }
    if (result.ok()) return;
    const std::string text = "history: " + result.message;
    say(text);
    if (first_failure_.empty()) first_failure_ = text;
}
