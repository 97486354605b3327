#include "tools/history/TierWindow.h"

#include <algorithm>

#include "vorlan/record_fields.h"

namespace {

using tier_members::kFlagMembers;
using tier_members::kFlags;
using tier_members::kNumberMembers;
using tier_members::kNumbers;

bool failing(const Vorlan_Data_t& record) {
    return record_byte(record, VORLAN_FIELD(mains_failure)) != 0;
}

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
    if (before_ && failing(before_->record)) outage_ = Outage::lead;
    aggregate_.outages.lead = outage_ == Outage::lead;
}

void TierWindow::outage_time(std::int64_t ms) {
    if (outage_ == Outage::lead) aggregate_.outages.lead_ms += ms;
    if (outage_ == Outage::inner) inner_ms_ += ms;
}

void TierWindow::outage_ends() {
    if (outage_ == Outage::lead) aggregate_.outages.lead_ended = true;
    if (outage_ == Outage::inner)
        aggregate_.outages.longest_ms = std::max(aggregate_.outages.longest_ms, inner_ms_);
    outage_ = Outage::none;
    inner_ms_ = 0;
}

void TierWindow::add_outages(const OutageSpan& window) {
    // The first window fed says whether one was going on at this one's start.
    if (!last_) {
        outage_ = window.lead ? Outage::lead : Outage::none;
        aggregate_.outages.lead = window.lead;
    }
    if (window.lead) {
        outage_time(window.lead_ms);
        if (window.lead_ended) outage_ends();
    }
    aggregate_.outages.longest_ms = std::max(aggregate_.outages.longest_ms, window.longest_ms);
    if (window.trail) {
        outage_ = Outage::inner;
        inner_ms_ = window.trail_ms;
    } else if (!window.lead || window.lead_ended) {
        outage_ = Outage::none;
        inner_ms_ = 0;
    }
}

void TierWindow::add_time(const HistoryRow& from, const HistoryRow& to) {
    if (!watched(from, to)) return;
    const std::int64_t begin = std::max(from.saved_ms, aggregate_.start_ms);
    const std::int64_t end = std::min(to.saved_ms, aggregate_.end_ms());
    if (end <= begin) return;
    for (std::size_t i = 0; i < kFlags; ++i)
        if (flag_set(from.record, i)) aggregate_.flags[i].ms += end - begin;
    if (failing(from.record)) outage_time(end - begin);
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
    // As the summary does: a set begins an outage, a clear record ends one.
    const bool fails = failing(row.record);
    if (fails && (!previous || !failing(previous->record))) {
        outage_ends();
        outage_ = Outage::inner;
    } else if (!fails) {
        outage_ends();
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
    if (row.aggregate) add_outages(row.aggregate->outages);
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
    if (outage_ == Outage::inner) {
        aggregate_.outages.trail = true;
        aggregate_.outages.trail_ms = inner_ms_;
    }
    for (std::size_t i = 0; i < kNumbers; ++i)
        aggregate_.numbers[i].mean =
            aggregate_.records ? sums_[i] / static_cast<double>(aggregate_.records) : 0;
    aggregate_.round_ms_mean =
        aggregate_.line_records ? round_ms_sum_ / static_cast<double>(aggregate_.line_records) : 0;
    HistoryRow row = last_.value_or(HistoryRow{});
    row.aggregate = aggregate_;
    return row;
}
