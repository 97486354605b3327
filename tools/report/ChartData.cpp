#include "tools/report/ChartData.h"

#include <algorithm>

#include "tools/history/EventDetector.h"
#include "vorlan/record_fields.h"

namespace {

// How a series is cut down: measurements keep their extremes, a state its
// first and last value in a bucket, a count its total.
Reduce reduce_of(const PlotSeries& series) {
    switch (series.source) {
        case SeriesSource::member:
            return kSnapshotMembers[snapshot_member_index(series.key)].rule ==
                           SnapshotRule::enumeration
                       ? Reduce::first_last
                       : Reduce::min_max;
        case SeriesSource::line_errors:
        case SeriesSource::broken_rounds:
            return Reduce::sum;
        case SeriesSource::round_time:
            return Reduce::min_max;
    }
    return Reduce::min_max;
}

std::vector<ChartColumn> make_columns() {
    std::vector<ChartColumn> columns;
    for (const PlotSeries& series : kPlotSeries) {
        const bool member = series.source == SeriesSource::member;
        columns.push_back({series.source, member ? snapshot_member_index(series.key) : 0, false,
                           reduce_of(series)});
    }
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
        if (kSnapshotMembers[i].rule == SnapshotRule::alarm)
            columns.push_back({SeriesSource::member, i, true, Reduce::any});
    return columns;
}

std::vector<Reduce> reductions() {
    std::vector<Reduce> reduce;
    for (const ChartColumn& column : chart_columns()) reduce.push_back(column.reduce);
    return reduce;
}

double member_value(const Vorlan_Data_t& record, const SnapshotMember& member) {
    return member.width == 1 ? record_byte(record, member.offset)
                             : record_word(record, member.offset);
}

}  // namespace

const std::vector<ChartColumn>& chart_columns() {
    static const std::vector<ChartColumn> columns = make_columns();
    return columns;
}

std::size_t alarm_column(std::size_t alarm) { return std::size(kPlotSeries) + alarm; }

ChartBuilder::ChartBuilder(std::size_t max_buckets)
    : decimator_(reductions(), max_buckets), values_(chart_columns().size()) {}

void ChartBuilder::add_window(const HistoryRow& row) {
    // Two samples: the window's least values at its start, its greatest with
    // its last record's states at its last record; its sums once.
    const TierAggregate& w = *row.aggregate;
    const std::vector<ChartColumn>& columns = chart_columns();
    for (const bool high : {false, true}) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const ChartColumn& column = columns[c];
            std::optional<double>& value = values_[c];
            switch (column.source) {
                case SeriesSource::member: {
                    const SnapshotMember& m = kSnapshotMembers[column.member];
                    const std::size_t n = tier_members::number_index(m.offset);
                    if (column.alarm)
                        value = w.flag(m.offset).ms > 0 || w.flag(m.offset).sets > 0 ? 1.0 : 0.0;
                    else if (n < tier_members::kNumbers)
                        value = high ? w.numbers[n].high : w.numbers[n].low;
                    else
                        value = member_value(row.record, m);
                    break;
                }
                case SeriesSource::line_errors:
                    value = w.line_records && high ? std::optional<double>(w.errors) : std::nullopt;
                    break;
                case SeriesSource::broken_rounds:
                    value = high ? std::optional<double>(w.rounds_broken) : std::nullopt;
                    break;
                case SeriesSource::round_time:
                    value = w.line_records
                                ? std::optional<double>(high ? w.round_ms_max : w.round_ms_mean)
                                : std::nullopt;
                    break;
            }
        }
        decimator_.add(high ? row.saved_ms : w.start_ms, values_.data());
    }
    coarsest_ms_ = std::max(coarsest_ms_, resolution_ms(w.resolution));
    if (!first_ms_) first_ms_ = w.start_ms;
    last_ms_ = row.saved_ms;
    previous_round_ = row.line ? std::optional<std::int64_t>(row.round) : std::nullopt;
}

void ChartBuilder::add(const HistoryRow& row) {
    if (row.aggregate) return add_window(row);
    const std::vector<ChartColumn>& columns = chart_columns();
    std::optional<double> broken;
    if (row.line && previous_round_)
        // A round number that starts again is a host that started again: the
        // rounds before this one of its new run are the broken ones.
        broken = static_cast<double>(row.round > *previous_round_ ? row.round - *previous_round_ - 1
                                                                  : row.round - 1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ChartColumn& column = columns[c];
        std::optional<double>& value = values_[c];
        switch (column.source) {
            case SeriesSource::member: {
                const double raw = member_value(row.record, kSnapshotMembers[column.member]);
                value = column.alarm ? (raw != 0 ? 1.0 : 0.0) : raw;
                break;
            }
            case SeriesSource::line_errors:
                value = row.line ? std::optional<double>(row.line->errors) : std::nullopt;
                break;
            case SeriesSource::broken_rounds:
                value = broken;
                break;
            case SeriesSource::round_time:
                value = row.line ? std::optional<double>(row.line->round_ms) : std::nullopt;
                break;
        }
    }
    decimator_.add(row.saved_ms, values_.data());
    if (!first_ms_) first_ms_ = row.saved_ms;
    last_ms_ = row.saved_ms;
    previous_round_ = row.line ? std::optional<std::int64_t>(row.round) : std::nullopt;
}

ChartData ChartBuilder::finish() const {
    // A pause as long as the one after which the line counts as lost breaks
    // the lines.
    // Thinned windows are further apart than that; only a gap of more than
    // two of the coarsest breaks them.
    const auto line_timeout = EventDetector::Options{}.line_timeout;
    ChartData data;
    data.points = decimator_.finish(std::max<std::int64_t>(line_timeout.count(), 2 * coarsest_ms_));
    data.first_ms = first_ms_;
    data.last_ms = last_ms_;
    return data;
}
