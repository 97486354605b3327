/*
 * Follows whether the line answers, from the end of each round and from moments in between, and
 * hands back an event when the line is lost or comes back. round_ended passes a round that did not
 * complete on to tick, which alone decides the loss; only a completed round leads out of the lost
 * state. Silence is measured on the steady clock, while the times shown and the age of the values
 * use UTC.
 */
#include "tools/host/views/LineWatch.h"

#include <algorithm>

#include "tools/common/LineLoss.h"

using line::RoundEnd;
using line::RoundReport;

const char* line_condition_name(LineCondition condition) {
    switch (condition) {
        case LineCondition::waiting:
            return "waiting";
        case LineCondition::answering:
            return "answering";
        case LineCondition::failing:
            return "failing";
        case LineCondition::lost:
            return "lost";
    }
    return "?";
}

std::optional<std::int64_t> LineStatus::age_ms() const {
    if (!last_completed_ms) return std::nullopt;
    // UTC can be set back between the report and this moment; the age is then 0, not negative.
    return std::max<std::int64_t>(0, at_ms - *last_completed_ms);
}

bool LineStatus::stale() const {
    const std::optional<std::int64_t> age = age_ms();
    return age && *age > stale_after_ms;
}

std::int64_t LineWatch::stale_after_ms(std::chrono::microseconds interval) {
    // A pause of 1 s gives 3000, raised to 10000 below; one of 5 s gives 15000. A part of a
    // millisecond is dropped before the tripling.
    const std::int64_t three =
        3 * std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    return std::max<std::int64_t>(three, 10'000);
}

LineWatch::LineWatch(Settings settings)
    : settings_(settings), stale_after_ms_(stale_after_ms(settings.interval)) {}

std::vector<HistoryEvent> LineWatch::round_ended(const RoundReport& report, const Moment& at) {
    std::vector<HistoryEvent> out;
    // A write that took the line, or our own stop, says nothing of the line.
    if (report.end == RoundEnd::command_took_line || report.end == RoundEnd::interrupted)
        return tick(at);
    if (!report.completed()) {
        // The first failure in a row sets the time; later ones keep it, and a lost line stays
        // lost.
        if (condition_ == LineCondition::waiting || condition_ == LineCondition::answering) {
            condition_ = LineCondition::failing;
            since_ms_ = at.utc_ms;
        }
        // Counted before tick, so that this round can be the one that makes the loss due.
        ++failed_rounds_;
        return tick(at);
    }
    if (condition_ == LineCondition::lost) {
        HistoryEvent restored;
        restored.kind = EventKind::line_restored;
        restored.at_ms = at.utc_ms;
        // Read before quiet_since_ moves to this round below: the length runs from the last
        // completed round, or from the first moment seen.
        if (quiet_since_) restored.length_ms = at.steady_ms - quiet_since_->steady_ms;
        out.push_back(restored);
    }
    condition_ = LineCondition::answering;
    since_ms_ = at.utc_ms;
    failed_rounds_ = 0;
    quiet_since_ = at;
    last_completed_round_ = report.number;
    last_completed_ms_ = at.utc_ms;
    return out;
}

std::vector<HistoryEvent> LineWatch::tick(const Moment& at) {
    std::vector<HistoryEvent> out;
    // The first moment starts the silence at 0. since_ms_ is left alone when a failed first round
    // has just set it.
    if (!quiet_since_) {
        quiet_since_ = at;
        if (condition_ == LineCondition::waiting) since_ms_ = at.utc_ms;
    }
    const std::int64_t quiet_ms = at.steady_ms - quiet_since_->steady_ms;
    // A line already lost returns here, so one long silence makes one event.
    if (condition_ == LineCondition::lost ||
        !line_loss_due(quiet_ms, settings_.lost_after.count(), failed_rounds_,
                       settings_.lost_after_rounds))
        return out;
    condition_ = LineCondition::lost;
    since_ms_ = at.utc_ms;
    HistoryEvent lost;
    lost.kind = EventKind::line_lost;
    lost.at_ms = at.utc_ms;
    lost.length_ms = quiet_ms;
    out.push_back(lost);
    return out;
}

LineStatus LineWatch::status(const Moment& at) const {
    LineStatus s;
    s.condition = condition_;
    s.since_ms = since_ms_;
    s.failed_rounds = failed_rounds_;
    s.last_completed_round = last_completed_round_;
    s.last_completed_ms = last_completed_ms_;
    s.at_ms = at.utc_ms;
    s.stale_after_ms = stale_after_ms_;
    return s;
}
