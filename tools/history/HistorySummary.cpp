/*
 * Turns stored rows, raw records or thinned windows, into totals per local day or month. Raw rows
 * are compared with the row before, kept in `last_`: the gap between them gives time on flags,
 * skipped rounds and counter steps, while a window adds figures it already holds. Both paths find
 * their period through a cached lookup that also sets the end at which time is split. An outage is
 * carried from row to row, across period ends, and enters its period's longest only when closed.
 * Rows must therefore come in time order, with finish() last.
 */
#include "tools/history/HistorySummary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tools/facts/FieldFacts.h"
#include "vorlan/record_fields.h"

namespace {

constexpr std::uint64_t kTop32 = std::uint64_t{1} << 32;
// The enum values also index `advance` and `anomalies`, so they must run from 0 without gaps.
constexpr SummaryCounter kCounters[] = {SummaryCounter::run_time, SummaryCounter::starts,
                                        SummaryCounter::energy};
static_assert(std::size(kCounters) == kSummaryCounters);

bool flag(const Vorlan_Data_t& record, std::size_t offset) {
    return record_byte(record, offset) != 0;
}

}  // namespace

const char* counter_anomaly_name(CounterAnomaly anomaly) {
    switch (anomaly) {
        case CounterAnomaly::went_back:
            return "went back";
        case CounterAnomaly::wrapped:
            return "wrapped";
    }
    return "";
}

const char* summary_counter_name(SummaryCounter counter) {
    switch (counter) {
        case SummaryCounter::run_time:
            return "run time";
        case SummaryCounter::starts:
            return "starts";
        case SummaryCounter::energy:
            return "energy";
    }
    return "";
}

// Hours are widened to 64 bits before the multiplication: 1,193,047 hours are 4,294,969,200
// seconds, already past 32 bits. A record of 2 h 5 min 7 s gives 7507.
std::uint64_t summary_counter_value(const Vorlan_Data_t& record, SummaryCounter counter) {
    switch (counter) {
        case SummaryCounter::run_time:
            return std::uint64_t{record_counter(record, VORLAN_FIELD(run_hours_hi))} * 3600 +
                   record_word(record, VORLAN_FIELD(run_minutes)) * 60u +
                   record_word(record, VORLAN_FIELD(run_seconds));
        case SummaryCounter::starts:
            return record_counter(record, VORLAN_FIELD(start_count_hi));
        case SummaryCounter::energy:
            return record_counter(record, VORLAN_FIELD(energy_hi));
    }
    return 0;
}

std::uint64_t summary_counter_range(SummaryCounter counter) {
    switch (counter) {
        case SummaryCounter::run_time:
            return kTop32 * 3600;  // the hours are 32 bits
        case SummaryCounter::starts:
        case SummaryCounter::energy:
            return kTop32;
    }
    return kTop32;
}

HistorySummary::HistorySummary(SummaryPeriod period, std::int64_t run_gap_ms)
    : period_(period), run_gap_ms_(run_gap_ms) {}

// Works from the local date of `start_ms`, so a start that is not at midnight still gives the
// right end. By day, 2024-02-29 fails the `day <` test and rolls to 1 March; by month the roll is
// always taken, and December goes on to January of the next year.
std::int64_t HistorySummary::next_start(std::int64_t start_ms) {
    const CivilTime c = clock_.civil(start_ms);
    int year = c.year, month = c.month, day = c.day;
    if (period_ == SummaryPeriod::day && day < days_in_month(year, month)) {
        ++day;
    } else {
        day = 1;
        if (++month > 12) month = 1, ++year;
    }
    // A zone that skips midnight: the period starts at the first time the clock shows.
    return local_to_utc_ms(year, month, day, 0, 0, 0, 0).value_or(start_ms + 86'400'000);
}

// Callers may hold the reference across further lookups, since map nodes stay put when others are
// inserted.
PeriodSummary& HistorySummary::at(std::int64_t ms) {
    if (current_ && ms >= current_->start_ms && ms < current_end_) return *current_;
    PeriodSummary& found = find(ms);
    current_ = &found;
    current_end_ = next_start(found.start_ms);
    return found;
}

PeriodSummary& HistorySummary::find(std::int64_t ms) {
    // upper_bound gives the first period starting after `ms`, so the one before it is the only
    // candidate, and it counts only if `ms` lies before its end.
    auto it = periods_.upper_bound(ms);
    if (it != periods_.begin()) {
        auto before = std::prev(it);
        if (ms < next_start(before->first)) return before->second;
    }
    const CivilTime c = clock_.civil(ms);
    const int day = period_ == SummaryPeriod::day ? c.day : 1;
    std::int64_t start = local_to_utc_ms(c.year, c.month, day, 0, 0, 0, 0).value_or(ms);
    // A period must not start after the time it is made for, or the next lookup of the same time
    // would miss it.
    if (start > ms) start = ms;
    PeriodSummary& made = periods_[start];
    made.start_ms = start;
    return made;
}

std::string HistorySummary::label(std::int64_t start_ms) {
    const CivilTime c = clock_.civil(start_ms);
    char text[16];
    const int n = period_ == SummaryPeriod::day
                      ? std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day)
                      : std::snprintf(text, sizeof text, "%04d-%02d", c.year, c.month);
    return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

// By day, a stretch from 23:50 to 00:20 puts 10 minutes in the first period and 20 in the next.
// `outage_ms_` takes all 30, because it measures the outage and not the period. An empty or
// reversed range adds nothing.
void HistorySummary::add_time(std::int64_t from, std::int64_t to, const Vorlan_Data_t& state) {
    while (from < to) {
        // Must come before `current_end_` is read: the lookup sets it.
        PeriodSummary& p = at(from);
        const std::int64_t end = std::min(to, current_end_);
        const std::int64_t ms = end - from;
        if (flag(state, VORLAN_FIELD(mains_failure))) {
            p.outages.ms += ms;
            outage_ms_ += ms;
        }
        if (flag(state, VORLAN_FIELD(gen_on_load))) p.gen_on_load.ms += ms;
        for (const FieldFacts& f : kFieldFacts)
            if (is_alert(f.kind) && flag(state, f.offset)) p.alarms[f.offset].ms += ms;
        from = end;
    }
}

// Does nothing when no outage is open, so callers need not check. The length goes to the period
// the outage began in, even if it ended in a later one.
void HistorySummary::close_outage() {
    if (!outage_from_) return;
    PeriodSummary& p = at(outage_period_);
    p.longest_outage_ms = std::max(p.longest_outage_ms, outage_ms_);
    outage_from_.reset();
    outage_ms_ = 0;
}

void HistorySummary::add_window(const HistoryRow& row) {
    const TierAggregate& w = *row.aggregate;
    // The whole window is booked in the period of its start, also when it reaches into the next.
    PeriodSummary& p = at(w.start_ms);
    p.records += w.records;
    p.host_restarts += w.restarts;
    p.rounds_broken += w.rounds_broken;
    const std::uint16_t battery =
        w.numbers[tier_members::number_index(VORLAN_FIELD(battery_voltage))].low;
    if (!p.lowest_battery || battery < *p.lowest_battery) p.lowest_battery = battery;
    // The window counted the time up to its first record and after its last.
    const FlagSpan& mains = w.flag(VORLAN_FIELD(mains_failure));
    p.outages.ms += mains.ms;
    p.outages.sets += mains.sets;
    p.gen_on_load.ms += w.flag(VORLAN_FIELD(gen_on_load)).ms;
    p.gen_on_load.sets += w.flag(VORLAN_FIELD(gen_on_load)).sets;
    for (const FieldFacts& f : kFieldFacts) {
        if (!is_alert(f.kind)) continue;
        const FlagSpan& span = w.flag(f.offset);
        // Skipped so that `alarms` gets no entry for a flag that was never set.
        if (span.ms == 0 && span.sets == 0) continue;
        p.alarms[f.offset].ms += span.ms;
        p.alarms[f.offset].sets += span.sets;
    }
    // The outages as the window's records told them.
    const OutageSpan& o = w.outages;
    // An outage open before the window goes on through its lead: 5 minutes carried in and a lead
    // of 10 that ended close as 15. If the lead did not end, the outage stays open for the next
    // row.
    if (o.lead) {
        // The read began inside an outage: it is counted from this window.
        if (!outage_from_) outage_from_ = w.start_ms, outage_period_ = w.start_ms;
        outage_ms_ += o.lead_ms;
        if (o.lead_ended) close_outage();
    }
    p.longest_outage_ms = std::max(p.longest_outage_ms, o.longest_ms);
    // Comes after the lead, so that an earlier outage is closed before this one takes over the
    // shared fields. The rows that follow lengthen it from `trail_ms`.
    if (o.trail) {
        close_outage();
        outage_from_ = w.start_ms;
        outage_period_ = w.start_ms;
        outage_ms_ = o.trail_ms;
    }
}

// Compares with `last_`, so it must run before `last_` is replaced. The whole step goes to the
// later row's period, even when the gap crosses midnight.
void HistorySummary::add_counters(const HistoryRow& row) {
    if (!last_) return;
    PeriodSummary& p = at(row.saved_ms);
    const HistoryRow& before = *last_;
    // The counters advance also while the host was away: the step counts across a restart.
    for (const SummaryCounter c : kCounters) {
        const std::uint64_t was = summary_counter_value(before.record, c);
        const std::uint64_t is = summary_counter_value(row.record, c);
        const auto i = static_cast<std::size_t>(c);
        if (is >= was) {
            p.advance[i] += static_cast<std::int64_t>(is - was);
            continue;
        }
        const std::uint64_t range = summary_counter_range(c);
        // A wrap needs the old value in the top sixteenth of the range and the new one in the
        // bottom sixteenth. Starts going from 4,294,967,290 to 4 advance by 6 + 4 = 10; any other
        // drop adds nothing to the advance.
        if (was >= range - range / 16 && is < range / 16) {
            p.advance[i] += static_cast<std::int64_t>(range - was + is);
            ++p.anomalies[i][static_cast<std::size_t>(CounterAnomaly::wrapped)];
        } else {
            ++p.anomalies[i][static_cast<std::size_t>(CounterAnomaly::went_back)];
        }
    }
}

void HistorySummary::add(const HistoryRow& row) {
    if (row.aggregate) {
        add_window(row);
        // The first row read: the counters from the window's own first record.
        if (!last_) last_ = HistoryRow{0, 0, 0, row.aggregate->first_counters_record(), {}, {}};
        add_counters(row);
        last_ = row;
        // The row stays as a plain record, its last one, against which the next row's flags, round
        // and counters are compared.
        last_->aggregate.reset();
        last_window_end_ = row.aggregate->end_ms();
        return;
    }
    PeriodSummary& p = at(row.saved_ms);
    ++p.records;
    const std::uint16_t battery = record_word(row.record, VORLAN_FIELD(battery_voltage));
    if (!p.lowest_battery || battery < *p.lowest_battery) p.lowest_battery = battery;

    const bool failing = flag(row.record, VORLAN_FIELD(mains_failure));
    // With nothing to compare, the first record adds no time and no set, but a failure already
    // going on is opened here so that its length is measured.
    if (!last_) {
        if (failing) outage_from_ = row.saved_ms, outage_period_ = row.saved_ms;
        last_ = row;
        return;
    }
    const HistoryRow& before = *last_;
    const bool restarted = row.round <= before.round;
    if (restarted) ++p.host_restarts;
    // Rounds 5 and then 8 in one run make 2 broken.
    if (!restarted && row.line && before.line) p.rounds_broken += row.round - before.round - 1;
    // Time in a state only where the host watched; a restart or a long gap is
    // not watched. A window before counted its time up to its end.
    if (!restarted && row.saved_ms - before.saved_ms <= run_gap_ms_)
        add_time(std::max(before.saved_ms, last_window_end_), row.saved_ms, before.record);
    add_counters(row);

    const auto set_now = [&](std::size_t offset) {
        return flag(row.record, offset) && !flag(before.record, offset);
    };
    // Runs after add_time, so the stretch up to this record is already in the outage when it
    // closes. While the failure lasts, neither branch is taken and the outage stays open.
    if (set_now(VORLAN_FIELD(mains_failure))) {
        close_outage();
        ++p.outages.sets;
        outage_from_ = row.saved_ms;
        outage_period_ = row.saved_ms;
    } else if (!failing) {
        close_outage();
    }
    if (set_now(VORLAN_FIELD(gen_on_load))) ++p.gen_on_load.sets;
    for (const FieldFacts& f : kFieldFacts)
        if (is_alert(f.kind) && set_now(f.offset)) ++p.alarms[f.offset].sets;
    last_ = row;
}

// Only the longest outage depends on this; the time in `outages.ms` was added as the rows came.
void HistorySummary::finish() {
    if (last_) close_outage();
}
