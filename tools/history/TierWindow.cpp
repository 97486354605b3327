#include "tools/history/TierWindow.h"

#include <algorithm>

#include "vorlan/record_fields.h"

namespace {

using tier_members::kFlagMembers;
using tier_members::kFlags;
using tier_members::kNumberMembers;
using tier_members::kNumbers;

bool flag_set(const Vorlan_Data_t& record, std::size_t i) {
    return record_byte(record, kSnapshotMembers[kFlagMembers[i]].offset) != 0;
}

// Two rows of one run, close enough that the host watched between them.
bool watched(const HistoryRow& from, const HistoryRow& to) {
    return to.round > from.round && to.saved_ms - from.saved_ms <= kWatchedGapMs;
}

}  // namespace

TierWindow::TierWindow(Resolution resolution, std::int64_t start_ms,
                       std::optional<HistoryRow> before)
    : before_(std::move(before)) {
    aggregate_.resolution = resolution;
    aggregate_.start_ms = start_ms;
}

void TierWindow::add_time(const HistoryRow& from, const HistoryRow& to) {
    if (!watched(from, to)) return;
    const std::int64_t begin = std::max(from.saved_ms, aggregate_.start_ms);
    const std::int64_t end = std::min(to.saved_ms, aggregate_.end_ms());
    if (end <= begin) return;
    for (std::size_t i = 0; i < kFlags; ++i)
        if (flag_set(from.record, i)) aggregate_.flags[i].ms += end - begin;
}

void TierWindow::add_line(const LineFigures& line) {
    ++aggregate_.line_records;
    aggregate_.requests += line.requests;
    aggregate_.errors += line.errors;
    round_ms_sum_ += line.round_ms;
    aggregate_.round_ms_max = std::max(aggregate_.round_ms_max, line.round_ms);
}

void TierWindow::add_record(const HistoryRow& row) {
    const HistoryRow* previous = last_ ? &*last_ : before_ ? &*before_ : nullptr;
    if (previous) {
        add_time(*previous, row);
        const bool restarted = row.round <= previous->round;
        if (restarted) ++aggregate_.restarts;
        if (!restarted && row.line && previous->line)
            aggregate_.rounds_broken += row.round - previous->round - 1;
        for (std::size_t i = 0; i < kFlags; ++i)
            if (flag_set(row.record, i) && !flag_set(previous->record, i))
                ++aggregate_.flags[i].sets;
    }
    for (std::size_t i = 0; i < kNumbers; ++i) {
        const std::uint16_t value = raw_number(row.record, kNumberMembers[i]);
        NumberSpan& n = aggregate_.numbers[i];
        if (aggregate_.records == 0 || value < n.low) n.low = value;
        if (aggregate_.records == 0 || value > n.high) n.high = value;
        sums_[i] += value;
    }
    ++aggregate_.records;
    if (row.line) add_line(*row.line);
}

void TierWindow::add_window(const TierAggregate& window) {
    for (std::size_t i = 0; i < kNumbers; ++i) {
        const NumberSpan& from = window.numbers[i];
        NumberSpan& n = aggregate_.numbers[i];
        if (aggregate_.records == 0 || from.low < n.low) n.low = from.low;
        if (aggregate_.records == 0 || from.high > n.high) n.high = from.high;
        sums_[i] += from.mean * static_cast<double>(window.records);
    }
    for (std::size_t i = 0; i < kFlags; ++i) {
        aggregate_.flags[i].ms += window.flags[i].ms;
        aggregate_.flags[i].sets += window.flags[i].sets;
    }
    aggregate_.records += window.records;
    aggregate_.restarts += window.restarts;
    aggregate_.rounds_broken += window.rounds_broken;
    aggregate_.line_records += window.line_records;
    aggregate_.requests += window.requests;
    aggregate_.errors += window.errors;
    round_ms_sum_ += window.round_ms_mean * static_cast<double>(window.line_records);
    aggregate_.round_ms_max = std::max(aggregate_.round_ms_max, window.round_ms_max);
}

void TierWindow::add(const HistoryRow& row) {
    if (!last_) {
        if (row.aggregate)
            aggregate_.first_counters = row.aggregate->first_counters;
        else
            aggregate_.set_first_counters(row.record);
    }
    if (row.aggregate)
        add_window(*row.aggregate);
    else
        add_record(row);
    // The window's last record is the latest one fed, whatever its source.
    if (!last_ || row.saved_ms >= last_->saved_ms) {
        last_ = row;
        last_->aggregate.reset();
        // A finer window counted its own time up to its end already.
        last_is_record_ = !row.aggregate;
    }
}

HistoryRow TierWindow::finish(const HistoryRow* after) {
    if (after && last_ && last_is_record_) add_time(*last_, *after);
    for (std::size_t i = 0; i < kNumbers; ++i)
        aggregate_.numbers[i].mean =
            aggregate_.records ? sums_[i] / static_cast<double>(aggregate_.records) : 0;
    aggregate_.round_ms_mean =
        aggregate_.line_records ? round_ms_sum_ / static_cast<double>(aggregate_.line_records) : 0;
    HistoryRow row = last_.value_or(HistoryRow{});
    row.aggregate = aggregate_;
    return row;
}
