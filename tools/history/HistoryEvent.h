#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/history/TimeText.h"

// What the genset or the line did between two completed rounds.
enum class EventKind {
    alarm_set,         // an alarm flag of the snapshot went from clear to set
    alarm_cleared,     // and back
    mains_failure,     // "市电故障" set
    mains_return,      // "市电故障" cleared; length: the outage
    generator_start,   // "机组运行" set
    generator_stop,    // "机组运行" cleared; length: the run, with the counters' advance
    controller_state,  // "控制器运行状态" changed
    ats_state,         // "ATS运行状态" changed
    line_lost,         // no completed round for the line timeout; length: so far
    line_restored,     // a completed round again; length: the gap
    service_due_soon,  // the service countdown reached its warning margin
    service_overdue,   // and went past the service
    service_reset,     // a service was recorded (`service reset`); counted from here on
    exercise_run,      // a run in test mode or by hand, the mains normal; at its start
    exercise_missed,   // no run that counts an hour past a planned exercise
    register_write,    // a write asked of the controller, carried out or refused
    history_thinned,   // the store reached its budget; to_text: what was thinned or dropped
    records_lost,      // saves that never reached the store; to_text: which
};

// The stable name a kind is stored and exported under ("mains_failure"), and
// the kind of a name; nothing for a name of no kind.
const char* event_kind_name(EventKind kind);
// Whether events of a kind are the store's own (a thinning, saves lost)
// rather than a controller's: shown with every controller's.
bool store_event(EventKind kind);
std::optional<EventKind> event_kind_of(std::string_view name);

// A write as it is kept on record: who asked, what, and what became of it.
struct WriteRecord {
    // "command line", "console 127.0.0.1:50312", "mqtt vorlan/1/write id a1".
    std::string source;
    int address = 0;
    std::vector<std::uint16_t> values;  // one register, or a run from `address`
    std::string outcome;                // the write's outcome text ("confirmed", "refused")
    std::string detail;                 // what the outcome leaves out, or why it was refused

    bool operator==(const WriteRecord& other) const {
        return source == other.source && address == other.address && values == other.values &&
               outcome == other.outcome && detail == other.detail;
    }
};

// "register 40 = 7", "registers 50-51 = 1,2".
std::string written_text(int address, const std::vector<std::uint16_t>& values);
// "1,2": values as they are stored and exported.
std::string values_text(const std::vector<std::uint16_t>& values);

struct HistoryEvent {
    EventKind kind = EventKind::alarm_set;
    std::int64_t at_ms =
        0;  // UTC: the save time of the record that first showed it, or of the tick
    // UTC: when the change had held for its delay and became an event; the
    // same as at_ms for one confirmed at once. None in stores older than it.
    std::optional<std::int64_t> confirmed_ms;
    std::string signal;  // the signal name concerned; empty for the line's events
    // State changes: the register's old and new values and their snapshot texts.
    std::optional<unsigned> from, to;
    std::string from_text, to_text;
    // Outage, run or gap, when its start was seen.
    std::optional<std::int64_t> length_ms;
    // Generator stop: what the running-time counters (in seconds) and the
    // energy counter advanced over the run, when its start was seen.
    std::optional<std::int64_t> run_counted_s;
    std::optional<std::int64_t> energy_counted;
    // Seen in the first round after the line returned: it changed while the
    // line was lost, so it is dated by that round and held for no delay.
    bool after_line_return = false;
    // An exercise run: the active power over its rounds, in kW, and whether
    // the controller got to normal running.
    std::optional<double> load_mean_kw, load_peak_kw;
    std::optional<bool> reached_normal;
    // The service countdown at the event: running time (s) and days left,
    // below 0 when overdue.
    std::optional<std::int64_t> service_left_s, service_days_left;
    // A recorded service: the running-time counter then, in seconds.
    std::optional<std::int64_t> counter_s;
    // A recorded service's note, or why an exercise did not count.
    std::string note;
    // A register write's facts; none for every other kind.
    std::optional<WriteRecord> write;
    // The controller's address; 0: stored before stores kept it. The
    // store's own events (store_event) are no controller's and keep none.
    int slave = 0;

    bool operator==(const HistoryEvent& other) const;
};

// One line for a person, without a newline:
// "2024-03-07T09:05:30.000+08:00 mains return (市电故障) after 2 min 5 s".
std::string event_line(const HistoryEvent& event, Zone zone);

// "2 min 5 s", "1 h 0 min 3 s", "850 ms".
std::string duration_text(std::int64_t ms);
