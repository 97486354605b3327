/*
 * Keeps one tally row per request name and one set of round totals, both in stats_ behind a single
 * mutex. record() turns a request into its name, finds or adds the row and files the answer under
 * one column; record_round() does the same for whole rounds. Durations go into a Spread, which
 * counts equal values instead of storing each one. snapshot() copies it all out under the same
 * lock.
 */
#include "tools/line/RequestStats.h"

#include "vorlan/poll_plan.h"

namespace line {

namespace {

// Rows are found by describe(), so the plan's rows must get their names from it too.
LineRequest read_of(const PollStep& step) {
    return {step.kind == AnswerKind::bits ? LineRequest::Kind::read_bits
                                          : LineRequest::Kind::read_registers,
            step.address,
            step.count,
            {}};
}

RequestTally tally_named(const std::string& name) {
    RequestTally tally;
    tally.name = name;
    return tally;
}

double ms_of(std::int64_t tenths) { return static_cast<double>(tenths) / 10.0; }

}  // namespace

// 1249 us falls under 12 (1.2 ms), 1250 us under 13 (1.3 ms).
void Spread::add(std::chrono::microseconds duration) {
    // Rounded to the nearest tenth of a millisecond.
    ++tenths_[(duration.count() + 50) / 100];
    ++count_;
}

double Spread::min_ms() const { return tenths_.empty() ? 0.0 : ms_of(tenths_.begin()->first); }

double Spread::max_ms() const { return tenths_.empty() ? 0.0 : ms_of(tenths_.rbegin()->first); }

double Spread::median_ms() const {
    if (count_ == 0) return 0.0;
    // With counts 1, 1 and 2 at 10, 20 and 30 tenths, the middle is rank 1 and the second entry
    // passes it: 2.0 ms.
    const std::uint64_t middle = (count_ - 1) / 2;  // 0-based rank of the lower middle
    std::uint64_t seen = 0;
    for (const auto& [tenths, n] : tenths_) {
        seen += n;
        if (seen > middle) return ms_of(tenths);
    }
    return ms_of(tenths_.rbegin()->first);
}

std::uint64_t RequestTally::bad_frames() const {
    return count(TallyColumn::bad_crc) + count(TallyColumn::wrong_slave) +
           count(TallyColumn::wrong_function) + count(TallyColumn::wrong_length) +
           count(TallyColumn::extra);
}

RequestStats::RequestStats() {
    for (const PollStep& step : kPollPlan)
        stats_.requests.push_back(tally_named(read_of(step).describe()));
}

// The caller holds mutex_. The reference lasts until the next row is added, which may move the
// vector.
RequestTally& RequestStats::row(const std::string& name) {
    for (RequestTally& tally : stats_.requests)
        if (tally.name == name) return tally;
    stats_.requests.push_back(tally_named(name));
    return stats_.requests.back();
}

void RequestStats::record(const LineRequest& request, const LineAnswer& answer,
                          std::chrono::microseconds latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The name leaves out the slave, so controllers asked for the same range share a row.
    RequestTally& tally = row(request.describe());
    ++tally.sent;
    tally.stale_bytes += static_cast<std::uint64_t>(answer.stale_bytes);
    const TallyColumn column = tally_column(answer.fault, answer.frame_fault);
    ++tally.counts[static_cast<std::size_t>(column)];
    if (column == TallyColumn::answered) tally.latency.add(latency);
    if (column == TallyColumn::exception) ++tally.exceptions[answer.exception_code];
}

void RequestStats::record_round(const RoundReport& report,
                                std::chrono::system_clock::time_point ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    RoundTallies& rounds = stats_.rounds;
    // A broken round leaves duration and last_completed as they were.
    if (!report.completed()) {
        ++rounds.broken;
        return;
    }
    ++rounds.completed;
    rounds.duration.add(report.duration);
    rounds.last_completed = ended;
}

StatsSnapshot RequestStats::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

}  // namespace line
