#include "tools/line/RequestStats.h"

#include "vorlan/poll_plan.h"

namespace {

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

void Spread::add(std::chrono::microseconds duration) {
    // Rounded to the nearest tenth of a millisecond.
    ++tenths_[(duration.count() + 50) / 100];
    ++count_;
}

double Spread::min_ms() const { return tenths_.empty() ? 0.0 : ms_of(tenths_.begin()->first); }

double Spread::max_ms() const { return tenths_.empty() ? 0.0 : ms_of(tenths_.rbegin()->first); }

double Spread::median_ms() const {
    if (count_ == 0) return 0.0;
    const std::uint64_t middle = (count_ - 1) / 2;  // 0-based rank of the lower middle
    std::uint64_t seen = 0;
    for (const auto& [tenths, n] : tenths_) {
        seen += n;
        if (seen > middle) return ms_of(tenths);
    }
    return ms_of(tenths_.rbegin()->first);
}

std::uint64_t RequestTally::exception_count() const {
    std::uint64_t n = 0;
    for (const auto& [code, count] : exceptions) n += count;
    return n;
}

RequestStats::RequestStats() {
    for (const PollStep& step : kPollPlan)
        stats_.requests.push_back(tally_named(read_of(step).describe()));
}

RequestTally& RequestStats::row(const std::string& name) {
    for (RequestTally& tally : stats_.requests)
        if (tally.name == name) return tally;
    stats_.requests.push_back(tally_named(name));
    return stats_.requests.back();
}

void RequestStats::record(const LineRequest& request, const LineAnswer& answer,
                          std::chrono::microseconds latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    RequestTally& tally = row(request.describe());
    ++tally.sent;
    tally.stale_bytes += static_cast<std::uint64_t>(answer.stale_bytes);
    switch (answer.fault) {
        case LineFault::none:
            ++tally.answered;
            tally.latency.add(latency);
            return;
        case LineFault::timeout:
            ++tally.timeouts;
            return;
        case LineFault::bad_crc:
            ++tally.bad_crc;
            return;
        case LineFault::bad_frame:
            switch (answer.frame_fault) {
                case FrameFault::wrong_slave:
                    ++tally.wrong_slave;
                    return;
                case FrameFault::wrong_function:
                    ++tally.wrong_function;
                    return;
                case FrameFault::none:
                case FrameFault::wrong_length:
                case FrameFault::wrong_address:
                    ++tally.wrong_length;
                    return;
                case FrameFault::extra_bytes:
                    ++tally.extra;
                    return;
            }
            return;
        case LineFault::exception:
            ++tally.exceptions[answer.exception_code];
            return;
        case LineFault::device_gone:
        case LineFault::line_error:
        case LineFault::connection_refused:
        case LineFault::connection_reset:
        case LineFault::peer_silent:
            ++tally.line_errors;
            return;
    }
}

void RequestStats::record_round(const RoundReport& report,
                                std::chrono::system_clock::time_point ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    RoundTallies& rounds = stats_.rounds;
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
