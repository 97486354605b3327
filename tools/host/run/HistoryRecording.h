#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ExclusiveUse.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/StoreTiers.h"
#include "tools/host/run/RoundClock.h"
#include "tools/host/run/SetupError.h"
#include "tools/line/LineTransport.h"

// Told what the history recorded, on the main thread (a broker's publisher).
class RecordingListener {
public:
    virtual ~RecordingListener() = default;
    // A record of round `round` once the store took it (or failed to), with
    // the moment of its save and its round's figures (none for a save
    // without a round report).
    virtual void record_saved(const Moment& at, int round, const std::vector<unsigned char>& bytes,
                              const std::optional<LineFigures>& line) = 0;
    // Events as they happened, once the store took them (`stored`) or failed to.
    virtual void events_recorded(const std::vector<HistoryEvent>& events, bool stored) = 0;
    // A round that did not complete.
    virtual void round_broken(const LineFigures& line) = 0;
};

// The history store of `poll` and `simulate`. The driver's saves are taken on
// the line's thread and only queued there, so a slow or full disk never holds
// the line; the main thread stores each with its round's figures once the
// round's report is in, and watches the time between rounds for the line's
// loss. Every event is printed on standard error as it happens.
class HistoryRecording {
public:
    HistoryRecording() = default;
    HistoryRecording(const HistoryRecording&) = delete;
    HistoryRecording& operator=(const HistoryRecording&) = delete;

    // Opens (or creates) the store for writing; the duties follow `duties`,
    // and it is thinned as `tiers` says. `commit_rounds` records (or as many
    // seconds) share one commit, and so one sync: fewer bytes written to
    // flash, and as many rounds lost at a power cut, which the next start names.
    Setup open(const std::string& path, EventDetector::Options detection,
               const DutyPlan& duties = {}, TierPolicy tiers = {}, int commit_rounds = 1);
    bool is_open() const { return recorder_.has_value(); }
    // Before the first round: what rounds are dated with (the host's clocks
    // unless told otherwise).
    void set_clock(const RoundClock& clock) { clock_ = clock; }
    // Before the first round; nothing when none.
    void set_listener(RecordingListener* listener) { listener_ = listener; }
    // Each event saved from now on is queued for a broker in the same
    // transaction (HistoryStore::queue_events).
    StoreResult queue_events(std::string topic, HistoryStore::EventPayload payload) {
        return store_.queue_events(std::move(topic), std::move(payload));
    }
    StoreResult queue_events(HistoryStore::EventOutbox outbox) {
        return store_.queue_events(std::move(outbox));
    }
    // Main thread: told whenever events were stored (a sender of the
    // outbox then has news); nothing to stop telling.
    void watch_stored(std::function<void()> watcher) { stored_watcher_ = std::move(watcher); }

    // Main thread: also told every event, after it is printed.
    void watch_events(std::function<void(const HistoryEvent&)> watcher) {
        event_watcher_ = std::move(watcher);
    }

    // Line thread: the bytes SaveDeviceHistory got in round `round`.
    void saved(int round, const unsigned char* data, unsigned len);

    // Any thread: an event that no record shows (a write); stored, told and
    // printed on the main thread with the next report or idle moment.
    void take_event(HistoryEvent event);

    // Main thread: a round's report; stores what its round saved.
    void round_ended(const line::RoundReport& report);
    // Main thread: a while without a report; call it a few times a second.
    void idle();
    // Main thread, at the end: stores what is still queued, events too.
    void finish();

    // Main thread: where the duties stand after the latest stored record.
    DutyStatus duty() const { return recorder_ ? recorder_->duty() : DutyStatus{}; }
    // What was planned for the duties at open.
    const DutyPlan& duty_plan() const { return duty_plan_; }

    // The first save that failed, as it was told; empty while none did.
    const std::string& first_failure() const { return first_failure_; }

private:
    struct Pending {
        Moment at;
        int round = 0;
        std::vector<unsigned char> bytes;
    };

    // Stores the queued saves of rounds up to `round` (all with none).
    void store_pending(std::optional<int> round, const std::optional<LineFigures>& line);
    // Stores the events handed in by take_event.
    void store_taken();
    // Notes the store's result and tells the listener of the events it took.
    void note(const StoreResult& result);
    // An event: printed, watched, told.
    void told(const HistoryEvent& event);
    // One step of thinning, timed.
    void thin();
    // Commits the group of saves when it is due (or now, `all`); names its rounds if it fails.
    void commit_group(bool all);

    RoundClock clock_;
    HistoryStore store_;
    LockFile writer_lock_;  // one host at a time writes the store
    std::optional<HistoryRecorder> recorder_;
    DutyPlan duty_plan_;
    std::string first_failure_;
    std::function<void(const HistoryEvent&)> event_watcher_;
    std::function<void()> stored_watcher_;
    bool stored_in_group_ = false;  // the watcher is told once the group is committed
    RecordingListener* listener_ = nullptr;
    std::vector<HistoryEvent> recorded_;  // since the last store call
    std::optional<StoreTiers> tiers_;
    int commit_rounds_ = 1;
    std::string uncommitted_marker_;  // exists while a group may be open
    std::vector<int> group_rounds_;   // saved in the open group
    std::int64_t group_since_ms_ = 0;
    bool thin_more_ = false;  // the last step left work to do at once
    std::int64_t thinning_steps_ = 0;
    std::int64_t thinned_windows_ = 0;
    std::chrono::microseconds longest_thinning_{0};

    std::mutex mutex_;  // guards pending_ and taken_
    std::deque<Pending> pending_;
    std::vector<HistoryEvent> taken_;
};
