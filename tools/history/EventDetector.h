#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/ConfirmDelays.h"
#include "tools/history/HistoryEvent.h"
#include "vorlan/Vorlan_Data_t.h"

// When something is seen: the wall clock (UTC) that events are dated with,
// and a monotonic clock that lengths are measured on, so that a clock set
// while the genset runs does not change how long it ran. Replaying stored
// records passes the same time twice.
struct Moment {
    std::int64_t utc_ms = 0;
    std::int64_t steady_ms = 0;
};

// Derives events from consecutive completed records, and the line's loss
// from the time without one. Pure: it keeps the confirmed state of each
// watched member, the change each is waiting to confirm and when spans
// began, and does no I/O. The first record is the baseline; what it shows
// already is no event. A change is an event once it has held in completed
// rounds for its member's delay, dated when it began; one that goes back
// before then is none.
class EventDetector {
public:
    struct Options {
        std::chrono::milliseconds line_timeout{10'000};
        // Failed rounds in a row the loss needs besides the time; 0 for
        // records read back, which do not tell them.
        int lost_after_rounds = 0;
        ConfirmDelays confirm;
    };

    EventDetector() : EventDetector(Options{}) {}
    explicit EventDetector(Options options);

    // A completed round's record, at its save. Events come in a fixed order:
    // the line back, alarm flags in the snapshot's order, mains, generator,
    // controller state, ATS state; each as its delay confirms it.
    std::vector<HistoryEvent> record(const Moment& at, const Vorlan_Data_t& record);

    // A moment without a completed round: the line's loss once it has been
    // quiet for the timeout, counted from the last round (or from the first
    // moment seen), and lost_after_rounds rounds have failed, once.
    std::vector<HistoryEvent> tick(const Moment& at);
    // A round that ended without completing: counted towards the loss, then a tick.
    std::vector<HistoryEvent> failed_round(const Moment& at);

    bool line_lost() const { return lost_; }

private:
    // Where a change was first seen: the round's moment and the counters then.
    struct Seen {
        Moment at;
        std::int64_t run_seconds;  // the running-time counters
        std::int64_t energy;
    };
    struct Change {
        unsigned value;
        Seen began;
    };
    // One member whose changes are events.
    enum class Makes { alarm, mains, generator, state };
    struct Watch {
        std::size_t offset;
        Makes makes;
        bool word;  // a state register; otherwise a flag byte, on when not 0
        ConfirmDelay delay;
        unsigned confirmed = 0;
        std::optional<Change> pending;
    };
    // A confirmed change: from what, to what, since when.
    struct Confirmed {
        unsigned was;
        Change change;
        bool after_line_return;
    };

    std::optional<Confirmed> confirm(Watch& watch, const Moment& at, const Vorlan_Data_t& now,
                                     bool line_returned);
    // Whether the line came back with this record.
    bool line_events(const Moment& at, std::vector<HistoryEvent>& out);
    void alarm_event(const Watch& watch, const Confirmed& c, std::vector<HistoryEvent>& out);
    void mains_event(const Confirmed& c, std::vector<HistoryEvent>& out);
    void generator_event(const Confirmed& c, std::vector<HistoryEvent>& out);
    void state_event(const Watch& watch, const Confirmed& c, std::vector<HistoryEvent>& out);

    Options options_;
    std::vector<Watch> watches_;  // alarm flags in the snapshot's order, then the rest
    bool baseline_ = false;
    Moment at_;                          // the record being derived from
    std::optional<Moment> quiet_since_;  // the last round, or the first moment seen
    bool lost_ = false;
    int failed_rounds_ = 0;  // in a row, since the last completed round
    std::optional<Moment> outage_since_;
    std::optional<Seen> run_;
};
