#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/history/HistoryStore.h"
#include "tools/history/TimeText.h"

// What a store's records say of each local day or month: the counters'
// advance, the time on each flag that matters, the lowest battery, the
// rounds. Fed the records in time order, one at a time; it keeps one
// entry per period and nothing of the rows.

enum class SummaryPeriod { day, month };

// What a counter did between two records that is not an advance: the step
// is left out of the sum and named.
enum class CounterAnomaly {
    went_back,  // a smaller value, not at the top of its range: the controller was reset or
                // replaced
    wrapped,    // from near the top of 32 bits to near 0: counted as the advance past the top
};
const char* counter_anomaly_name(CounterAnomaly anomaly);

// The controller's counters the summary reads, in the order of its columns.
enum class SummaryCounter { run_time, starts, energy };
inline constexpr std::size_t kSummaryCounters = 3;
const char* summary_counter_name(SummaryCounter counter);

// The counter's value in a record: the run time in seconds, the starts, the
// kWh; and the value past which it starts again at 0.
std::uint64_t summary_counter_value(const Vorlan_Data_t& record, SummaryCounter counter);
std::uint64_t summary_counter_range(SummaryCounter counter);

// The flags whose time is summed: mains failure for the outages, the
// generator on load, and every fault or warning of the field facts.
struct FlagTime {
    std::int64_t sets = 0;  // changes from clear to set between two records
    std::int64_t ms = 0;    // time set, between records of one run
};

struct PeriodSummary {
    std::int64_t start_ms = 0;  // the period's local midnight, as UTC
    std::int64_t records = 0;
    std::int64_t rounds_broken = 0;  // round numbers skipped within a run, where line figures say
    std::int64_t host_restarts = 0;  // a round number that does not grow
    std::array<std::int64_t, kSummaryCounters> advance{};
    std::array<std::array<std::int64_t, 2>, kSummaryCounters> anomalies{};  // per CounterAnomaly
    FlagTime outages;                                                       // mains_failure
    std::int64_t longest_outage_ms = 0;
    FlagTime gen_on_load;
    std::map<std::size_t, FlagTime> alarms;       // by the flag's offset in the record
    std::optional<std::uint16_t> lowest_battery;  // tenths of V
};

class HistorySummary {
public:
    // `run_gap_ms`: a gap between two records longer than this is not
    // counted as time in any state (the host was not watching).
    HistorySummary(SummaryPeriod period, std::int64_t run_gap_ms);
    // A copy would point into the other's periods; a move keeps the map's nodes.
    HistorySummary(const HistorySummary&) = delete;
    HistorySummary& operator=(const HistorySummary&) = delete;
    HistorySummary(HistorySummary&&) = default;
    HistorySummary& operator=(HistorySummary&&) = default;

    void add(const HistoryRow& row);
    // Ends an outage still open at the last record; call once after the last add().
    void finish();

    // The periods in time order.
    const std::map<std::int64_t, PeriodSummary>& periods() const { return periods_; }
    SummaryPeriod period() const { return period_; }
    // "2024-03-07" or "2024-03" of a period's start.
    std::string label(std::int64_t start_ms);

private:
    PeriodSummary& at(std::int64_t ms);  // sets current_end_ to its end
    PeriodSummary& find(std::int64_t ms);
    std::int64_t next_start(std::int64_t start_ms);
    // Adds [from, to) of the previous record's flags, split at period ends.
    void add_time(std::int64_t from, std::int64_t to, const Vorlan_Data_t& state);
    // A thinned window: its figures as counted when it was made.
    void add_window(const HistoryRow& row);
    // The counters' step from the row before, in the period of `row`.
    void add_counters(const HistoryRow& row);
    // The outage going on is over: its whole length is a candidate for its period's longest.
    void close_outage();

    SummaryPeriod period_;
    std::int64_t run_gap_ms_;
    TimeFormatter clock_{Zone::local};
    std::map<std::int64_t, PeriodSummary> periods_;
    // The period last looked up and its end: a zone's rules are read once a
    // period, not once a record.
    PeriodSummary* current_ = nullptr;
    std::int64_t current_end_ = 0;
    std::optional<HistoryRow> last_;
    std::int64_t last_window_end_ = 0;  // of the last thinned window; its time is counted
    // The outage going on: its start and the period it is counted in.
    std::optional<std::int64_t> outage_from_;
    std::int64_t outage_ms_ = 0;
    std::int64_t outage_period_ = 0;
};
