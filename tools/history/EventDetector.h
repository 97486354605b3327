#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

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
// from the time without one. Pure: it keeps the previous record and when
// spans began, and does no I/O. The first record is the baseline; what it
// shows already is no event.
class EventDetector {
public:
    struct Options {
        std::chrono::milliseconds line_timeout{10'000};
    };

    EventDetector() : EventDetector(Options{}) {}
    explicit EventDetector(Options options);

    // A completed round's record, at its save. Events come in a fixed order:
    // the line back, alarm flags in the snapshot's order, mains, generator,
    // controller state, ATS state.
    std::vector<HistoryEvent> record(const Moment& at, const Vorlan_Data_t& record);

    // A moment without a completed round: the line's loss once it has been
    // quiet for the timeout, counted from the last round (or from the first
    // moment seen), once.
    std::vector<HistoryEvent> tick(const Moment& at);

    bool line_lost() const { return lost_; }

private:
    struct RunStart {
        Moment at;
        std::int64_t run_seconds;  // the running-time counters then
        std::int64_t energy;
    };

    void line_events(const Moment& at, std::vector<HistoryEvent>& out);
    void alarm_events(const Moment& at, const Vorlan_Data_t& now, std::vector<HistoryEvent>& out);
    void mains_events(const Moment& at, const Vorlan_Data_t& now, std::vector<HistoryEvent>& out);
    void generator_events(const Moment& at, const Vorlan_Data_t& now,
                          std::vector<HistoryEvent>& out);
    void state_events(const Moment& at, const Vorlan_Data_t& now, std::vector<HistoryEvent>& out);

    Options options_;
    std::optional<Vorlan_Data_t> last_;
    std::optional<Moment> quiet_since_;  // the last round, or the first moment seen
    bool lost_ = false;
    std::optional<Moment> outage_since_;
    std::optional<RunStart> run_;
};
