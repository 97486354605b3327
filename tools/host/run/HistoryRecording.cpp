/*
 * Takes the records and events of polled rounds into the history store, with one recorder per
 * controller. saved() and take_event() only queue under the mutex; round_ended() then stores the
 * saves that are due, commits the open group when its time has come, thins old records and lets
 * the recorder judge the line. Events gather in recorded_ through told() until note() passes them
 * to the observers with the result of the store call. open() has to succeed first, and finish()
 * stores what is still queued and commits the last group.
 */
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

// The file stays empty, as its being there is the whole message. False can also mean that only the
// sync failed, and the file then exists.
bool make_marker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

// An empty result means success. A failure after the store was opened closes it again before the
// reason is returned.
Setup HistoryRecording::open(const std::string& path, EventDetector::Options detection,
                             const DutyPlan& duties, TierPolicy tiers, int commit_rounds,
                             std::vector<int> slaves) {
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
    // Without addresses there is still one recorder, for address 0, so later code can rely on
    // recorders_.front().
    if (slaves.empty()) slaves.push_back(0);
    // One detector each: one controller's alarm or loss is not another's.
    for (const int slave : slaves) {
        // The callback keeps `this`, so the object must stay in its place as long as its recorders
        // live.
        recorders_.push_back(std::make_unique<HistoryRecorder>(
            store_, detection, [this](const HistoryEvent& event) { told(event); }, slave));
        if (const StoreResult planned = recorders_.back()->plan_duties(duties, moment_now().utc_ms);
            !planned.ok()) {
            recorders_.clear();
            tiers_.reset();
            store_.close();
            return SetupError{ExitCode::usage, "history: " + planned.message};
        }
    }
    duty_plan_ = duties;
    commit_rounds_ = commit_rounds;
    uncommitted_marker_ = marker_of(path);
    // Has to come before this run makes its own marker, which would otherwise be taken for one
    // left behind.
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
    // Needed only when saves wait in a group. A marker that cannot be made is reported, but
    // recording goes on.
    if (commit_rounds_ > 1 && !make_marker(uncommitted_marker_))
        say("history: " + uncommitted_marker_ +
            ": cannot be made; rounds lost at a power cut would go unnamed");
    return std::nullopt;
}

void HistoryRecording::commit_group(bool all) {
    if (!store_.in_group()) return;
    // With commit_rounds_ at 60, a group is due at 60 records or 60 seconds after it began. The
    // count is of records: three controllers that each save one a round reach it after 20 rounds.
    const bool due = all || static_cast<int>(group_rounds_.size()) >= commit_rounds_ ||
                     moment_now().utc_ms - group_since_ms_ >= 1000LL * commit_rounds_;
    if (!due) return;
    const StoreResult result = store_.end_group();
    // A failed commit loses the whole group, so the message names its rounds. The text needs at
    // least one entry, hence the test for an empty list; such a failure goes through note().
    if (!result.ok() && !group_rounds_.empty()) {
        const std::string text =
            "history: " + group_rounds_text() + " not stored: " + result.message;
        say(text);
        if (first_failure_.empty()) first_failure_ = text;
    } else {
        note(result);
    }
    // Makes up for the call that note() held back while the group was open.
    if (result.ok() && stored_in_group_ && stored_watcher_) stored_watcher_();
    stored_in_group_ = false;
    group_rounds_.clear();
}

std::string HistoryRecording::group_rounds_text() const {
    if (recorders_.size() == 1)
        return "rounds " + std::to_string(group_rounds_.front().second) + " to " +
               std::to_string(group_rounds_.back().second);
    std::string text;
    // The list mixes the controllers in order of storing, so it is searched once for each. The
    // result reads like "slave 1 rounds 5 to 8, slave 2 rounds 5 to 7", and a controller without a
    // record in the group is left out.
    for (std::size_t station = 0; station < recorders_.size(); ++station) {
        std::optional<int> first, last;
        for (const auto& [of, round] : group_rounds_) {
            if (of != station) continue;
            if (!first) first = round;
            last = round;
        }
        if (!first) continue;
        text += (text.empty() ? "slave " : ", slave ") +
                std::to_string(recorders_[station]->slave()) + " rounds " + std::to_string(*first) +
                " to " + std::to_string(*last);
    }
    return text;
}

// With several controllers, only the first one's events and those about the store itself are
// followed; with one, everything is.
bool HistoryRecording::followed(const HistoryEvent& event) const {
    return recorders_.size() <= 1 || store_event(event.kind) ||
           event.slave == recorders_.front()->slave();
}

StoreResult HistoryRecording::queue_events(HistoryStore::EventOutbox outbox) {
    // Puts followed() in front of the outbox's own filter, where an empty one lets everything
    // through. It looks at recorders_, so this belongs after open(), and it keeps `this`, so the
    // object must outlive the outbox.
    if (recorders_.size() > 1)
        outbox.wanted = [this, wanted = std::move(outbox.wanted)](const HistoryEvent& event) {
            return followed(event) && (!wanted || wanted(event));
        };
    return store_.queue_events(std::move(outbox));
}

// The event is printed at once, but waits in recorded_, because whether it was stored is known
// only when note() gets the result.
void HistoryRecording::told(const HistoryEvent& event) {
    const bool named = recorders_.size() > 1 && !store_event(event.kind);
    say((named ? "slave " + std::to_string(event.slave) + ": " : std::string()) +
        event_line(event, Zone::local));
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
    // Tells idle() to go on with the next step. A failed step clears it, so idle() does not repeat
    // the failure over and over; the next round tries again.
    thin_more_ = result.ok() && done.more;
    // Steps that found nothing to do are left out, so the closing summary counts only real work.
    if (done.windows > 0 || done.event) {
        ++thinning_steps_;
        thinned_windows_ += done.windows;
        longest_thinning_ = std::max(longest_thinning_, took);
    }
    if (done.event) told(*done.event);
    note(result);
}

// Copies the bytes, since they are stored only later, and does so before taking the lock to hold
// it briefly.
void HistoryRecording::saved(std::size_t station, int round, const unsigned char* data,
                             unsigned len) {
    // In scenario time the moment is known once the round's report is in.
    Pending pending{station, clock_.scenario_time() ? Moment{} : moment_now(), round,
                    std::vector<unsigned char>(data, data + len)};
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(pending));
}

void HistoryRecording::round_ended(const std::shared_ptr<const RoundFacts>& round) {
    const line::RoundReport& report = round->report;
    if (report.station >= recorders_.size()) return;
    HistoryRecorder& recorder = *recorders_[report.station];
    // The round's totals as the line counted them; the per-request figures
    // are the statistics' (--stats), not the store's.
    LineFigures line;
    line.requests = report.requests;
    line.errors = report.errors;
    line.round_ms = static_cast<double>(report.duration.count()) / 1000.0;
    // Comes before store_pending(), which in scenario time asks the clock for the round's date.
    clock_.round_ended(report.number);
    store_pending(report.station, report.number, line);
    commit_group(false);
    // Thinning waits while a group is open. With a commit for each record no group is, and a step
    // follows every round.
    if (!store_.in_group()) thin();
    // A write that took the line, or our own stop, says nothing of the line.
    const bool failed = !report.completed() && report.end != RoundEnd::command_took_line &&
                        report.end != RoundEnd::interrupted;
    const Moment at = clock_.round(report.number);
    note(failed ? recorder.failed_round(at) : recorder.tick(at));
    store_taken();
}

// Keeps time moving between rounds: delays can run out and a group can reach its age although no
// new record comes.
void HistoryRecording::idle() {
    if (!is_open()) return;
    for (const auto& recorder : recorders_) note(recorder->tick(clock_.now()));
    store_taken();
    commit_group(false);
    if (thin_more_ && !store_.in_group()) thin();
}

void HistoryRecording::finish() {
    if (!is_open()) return;
    // No round given means that the saves of every controller are due, whatever their number; the
    // 0 then plays no part.
    store_pending(0, std::nullopt, std::nullopt);
    // Before the commit, so that events still queued go into the same group.
    store_taken();
    commit_group(true);
    // After the commit, because until then the marker's message still holds.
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

// Swaps the list out under the lock and writes without it, so take_event() does not wait for the
// store.
void HistoryRecording::store_taken() {
    std::vector<HistoryEvent> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(taken_);
    }
    // Writes go to the first controller, whose recorder names them.
    if (!taken.empty()) note(recorders_.front()->events(taken));
}

void HistoryRecording::store_pending(std::size_t station, std::optional<int> round,
                                     const std::optional<LineFigures>& line) {
    std::deque<Pending> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each controller's saves in its own order; another's wait for its report.
        std::deque<Pending> others;
        for (Pending& p : pending_) {
            // For station 1 and round 7 this takes station 1's saves up to round 7 and leaves its
            // round 8 and station 2's round 7 in the queue, in their order.
            const bool its = !round || (p.station == station && p.round <= *round);
            (its ? due : others).push_back(std::move(p));
        }
        pending_.swap(others);
    }
    for (const Pending& p : due) {
        // The first save that is due opens the group and starts its age. If that fails, the
        // failure is noted and the save is still tried.
        if (commit_rounds_ > 1 && !store_.in_group()) {
            if (const StoreResult begun = store_.begin_group(); !begun.ok()) note(begun);
            group_since_ms_ = moment_now().utc_ms;
        }
        if (p.station >= recorders_.size()) continue;
        if (store_.in_group()) group_rounds_.emplace_back(p.station, p.round);
        // The figures belong to the reported round alone; a save left from an earlier round is
        // stored without them.
        const bool its_round = round && p.round == *round;
        const std::optional<LineFigures> figures = its_round ? line : std::nullopt;
        const Moment at = clock_.scenario_time() ? clock_.round(p.round) : p.at;
        note(recorders_[p.station]->saved(at, p.round, p.bytes.data(), p.bytes.size(), figures));
    }
}

// Ends a store call: passes on the events it raised, then reports a failure. Only the first
// failure is kept in first_failure_, while each one is printed.
void HistoryRecording::note(const StoreResult& result) {
    if (!recorded_.empty()) {
        if (observers_) {
            std::vector<HistoryEvent> followed_events;
            for (const HistoryEvent& event : recorded_)
                if (followed(event)) followed_events.push_back(event);
            observers_->events(recorded_, followed_events, result.ok());
        }
        // A sender reads only what is committed: a group tells it at its commit.
        if (stored_watcher_ && result.ok()) {
            if (store_.in_group())
                stored_in_group_ = true;
            else
                stored_watcher_();
        }
        // Cleared after a failure too, so the observers hear of an event once.
        recorded_.clear();
    }
    if (result.ok()) return;
    const std::string text = "history: " + result.message;
    say(text);
    if (first_failure_.empty()) first_failure_ = text;
}
