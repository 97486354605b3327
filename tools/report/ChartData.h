#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/HistoryStore.h"
#include "tools/report/Decimator.h"
#include "tools/report/PlotTable.h"

// One column of chart data: a series of the plot table, or an alarm lane.
struct ChartColumn {
    SeriesSource source;
    std::size_t member;  // the kSnapshotMembers row of a member or an alarm
    bool alarm;
    Reduce reduce;
};

// The columns: every kPlotSeries row in order, then every alarm member in the
// snapshot's order.
const std::vector<ChartColumn>& chart_columns();
std::size_t alarm_column(std::size_t alarm);  // the n-th alarm member's column

// The plots' data for a range of records, on one time axis. Values are raw,
// as the record holds them (tenths not divided), so they stay exact.
struct ChartData {
    Decimator::Points points;
    std::optional<std::int64_t> first_ms, last_ms;  // the records' save times
};

// Takes records in time order and cuts them down to at most `max_buckets`
// buckets. Where the store has no line figures for a round (an import), its
// line columns are null; broken rounds are counted from the gap in round
// numbers between two rounds that both have them.
class ChartBuilder {
public:
    explicit ChartBuilder(std::size_t max_buckets);

    void add(const HistoryRow& row);
    ChartData finish() const;

private:
    void add_window(const HistoryRow& row);
    Decimator decimator_;
    std::vector<std::optional<double>> values_;
    std::optional<std::int64_t> first_ms_, last_ms_;
    std::optional<std::int64_t> previous_round_;  // of the last row with line figures
    // Of the thinned windows added: their gaps are no line lost.
    std::int64_t coarsest_ms_ = 0;
};
