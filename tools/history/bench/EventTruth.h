#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/history/ConfirmDelays.h"
#include "tools/history/HistoryEvent.h"

// The events of a run on a faulty line judged against those of the same
// scenario and seed on a clean line, which are the scenario's truth. Times
// are scenario times (ms from the run's first round), so that two runs line
// up however fast each went.
//
// Events pair by kind, signal and value (a state's from and to), in order:
// a clean event's twin is the first faulty event of its key that began at or
// after it began and before the key's next clean event began (a fault can
// only make a change seen later, never sooner). A clean event without one is
// missed; a faulty event that is no twin is false.
struct EventTwin {
    HistoryEvent clean;
    HistoryEvent faulty;
    std::int64_t late_ms = 0;     // the faulty one's confirmation after the clean one's
    std::int64_t allowed_ms = 0;  // its confirmation delay and one round
    bool too_late() const { return late_ms > allowed_ms; }
};

struct EventTruth {
    std::vector<EventTwin> twins;
    std::vector<HistoryEvent> false_events;
    std::vector<HistoryEvent> missed;

    std::size_t too_late() const;
    std::int64_t latest_ms() const;  // the worst lateness of a twin; 0 with none
    // No false event, none missed, every twin in its allowance.
    bool on_target() const { return false_events.empty() && missed.empty() && too_late() == 0; }
};

// The delay that confirmed `event` under `delays`: the set side for a flag
// coming on, a state's change or the generator's start, the clear side for
// the rest; none for the line's own events.
std::int64_t confirm_delay_ms(const HistoryEvent& event, const ConfirmDelays& delays);

EventTruth compare_events(const std::vector<HistoryEvent>& clean,
                          const std::vector<HistoryEvent>& faulty, const ConfirmDelays& delays,
                          std::int64_t round_ms);

// "12:03:00 alarm set 电池欠压警告", the time as hours into the scenario.
std::string truth_line(const HistoryEvent& event);
