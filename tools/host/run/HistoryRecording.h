#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ExclusiveUse.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/StoreTiers.h"
#include "tools/host/run/RoundClock.h"
#include "tools/host/run/RunObserver.h"
#include "tools/host/run/SetupError.h"
#include "tools/line/LineTransport.h"

// The history store of `poll` and `simulate`. The driver's saves are taken on
// the line's thread and only queued there, so a slow or full disk never holds
// the line; the main thread stores each with its round's figures once the
// round's report is in, and watches the time between rounds for the line's
// loss. Every event is printed on standard error as it happens, and told to
// the run's observers once the store took it (or failed to). Each controller
// on the line is recorded on its own (its records, its events, its line's
// loss), all in the one store; the observers that follow the first
// controller (the console, the broker) are told its events and the store's own.
class HistoryRecording : public RunObserver {
public:
    HistoryRecording() = default;
    HistoryRecording(const HistoryRecording&) = delete;
    HistoryRecording& operator=(const HistoryRecording&) = delete;

    // Opens (or creates) the store for writing; the duties follow `duties`,
    // and it is thinned as `tiers` says. `commit_rounds` records (or as many
    // seconds) share one commit, and so one sync: fewer bytes written to
    // flash, and as many rounds lost at a power cut, which the next start names.
    // `slaves`: each controller's address, in the line's turn order
    // (RoundReport::station); none: one, of address 0.
    Setup open(const std::string& path, EventDetector::Options detection,
               const DutyPlan& duties = {}, TierPolicy tiers = {}, int commit_rounds = 1,
               std::vector<int> slaves = {});
    bool is_open() const { return !recorders_.empty(); }
    // Before the first round: what rounds are dated with (the host's clocks
    // unless told otherwise).
    void set_clock(const RoundClock& clock) { clock_ = clock; }
    // Before the first round: who is told the events; nothing when none.
    void tell(const RunObservers* observers) { observers_ = observers; }
    // The moment a round's record is dated with: the round's report, or its
    // step in scenario time.
    Moment dated(const RoundFacts& round) const {
        return clock_.scenario_time() ? clock_.round(round.report.number) : round.at;
    }
    // Each event saved from now on is queued for a broker in the same
    // transaction (HistoryStore::queue_events): the first controller's and
    // the store's own, as the senders speak for the first. After open.
    StoreResult queue_events(std::string topic, HistoryStore::EventPayload payload) {
        return queue_events(
            {HistoryStore::kBrokerChannel, std::move(topic), std::move(payload), nullptr});
    }
    StoreResult queue_events(HistoryStore::EventOutbox outbox);
    // The same for a sender that speaks for every controller: each event
    // the outbox wants, whosever it is.
    StoreResult queue_every_controllers_events(HistoryStore::EventOutbox outbox) {
        return store_.queue_events(std::move(outbox));
    }
    // Main thread: told whenever events were stored (a sender of the
    // outbox then has news); nothing to stop telling.
    void watch_stored(std::function<void()> watcher) { stored_watcher_ = std::move(watcher); }

    // Line thread: the bytes SaveDeviceHistory got in round `round`, of the
    // controller at `station` in the line's turn order (the first without).
    void saved(std::size_t station, int round, const unsigned char* data, unsigned len);
    void saved(int round, const unsigned char* data, unsigned len) { saved(0, round, data, len); }

    // Any thread: an event that no record shows (a write); stored, told and
    // printed on the main thread with the next report or idle moment.
    void take_event(HistoryEvent event);

    // Main thread (RunObserver, every controller): a round's end; stores what its round saved.
    void round_ended(const std::shared_ptr<const RoundFacts>& round) override;
    // Main thread: a while without a report; a few times a second.
    void idle(const IdleMoment&) override { idle(); }
    void idle();
    // Main thread, at the end: stores what is still queued, events too.
    void finish();

    // Main thread: where the duties stand after the latest stored record.
    DutyStatus duty() const { return is_open() ? recorders_.front()->duty() : DutyStatus{}; }
    // What was planned for the duties at open.
    const DutyPlan& duty_plan() const { return duty_plan_; }

    // The first save that failed, as it was told; empty while none did.
    const std::string& first_failure() const { return first_failure_; }

private:
    struct Pending {
        std::size_t station = 0;
        Moment at;
        int round = 0;
        std::vector<unsigned char> bytes;
    };

    // Stores the queued saves of `station`'s rounds up to `round` (all of
    // every controller with none).
    void store_pending(std::size_t station, std::optional<int> round,
                       const std::optional<LineFigures>& line);
    // Whether the listener and the broker, which follow the first controller, are told of it.
    bool followed(const HistoryEvent& event) const;
    // "rounds 3 to 5", or of several "slave 1 rounds 3 to 5, slave 2 rounds 3 to 4".
    std::string group_rounds_text() const;
    // Stores the events handed in by take_event.
    void store_taken();
    // Notes the store's result and tells the observers of the events it took.
    void note(const StoreResult& result);
    // An event: printed, then told with the store's result.
    void told(const HistoryEvent& event);
    // One step of thinning, timed.
    void thin();
    // Commits the group of saves when it is due (or now, `all`); names its rounds if it fails.
    void commit_group(bool all);

    RoundClock clock_;
    HistoryStore store_;
    LockFile writer_lock_;  // one host at a time writes the store
    std::vector<std::unique_ptr<HistoryRecorder>> recorders_;  // by station
    DutyPlan duty_plan_;
    std::string first_failure_;
    std::function<void()> stored_watcher_;
    bool stored_in_group_ = false;  // the watcher is told once the group is committed
    const RunObservers* observers_ = nullptr;
    std::vector<HistoryEvent> recorded_;  // since the last store call
    std::optional<StoreTiers> tiers_;
    int commit_rounds_ = 1;
    std::string uncommitted_marker_;  // exists while a group may be open
    std::vector<std::pair<std::size_t, int>>
        group_rounds_;  // station and round saved in the open group
    std::int64_t group_since_ms_ = 0;
    bool thin_more_ = false;  // the last step left work to do at once
    std::int64_t thinning_steps_ = 0;
    std::int64_t thinned_windows_ = 0;
    std::chrono::microseconds longest_thinning_{0};

    std::mutex mutex_;  // guards pending_ and taken_
    std::deque<Pending> pending_;
    std::vector<HistoryEvent> taken_;
};
