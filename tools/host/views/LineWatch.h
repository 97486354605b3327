#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/EventDetector.h"
#include "tools/history/HistoryEvent.h"
#include "tools/line/LineTransport.h"

// The line's state as the console and the metrics tell it, decided here and
// nowhere else: answering while rounds complete, failing from the first round
// in a row that did not, lost once no round has completed for the line-lost
// time (counted from the last completed round, or from the start) and enough
// rounds in a row have failed (line_loss_due, as the history's events).
enum class LineCondition {
    waiting,    // no round has ended yet
    answering,  // the latest round that ended completed
    failing,    // rounds end without completing, not yet for the line-lost time
    lost,       // no completed round for the line-lost time
};

const char* line_condition_name(LineCondition condition);

// The state at one moment, and how old what the console shows is then.
struct LineStatus {
    LineCondition condition = LineCondition::waiting;
    std::int64_t since_ms = 0;     // UTC: the first failed round in a row, or the loss
    int failed_rounds = 0;         // in a row, since the last completed round
    int last_completed_round = 0;  // 0: none yet
    std::optional<std::int64_t> last_completed_ms;  // UTC, at its report
    std::int64_t at_ms = 0;                         // UTC: when the status was taken
    std::int64_t stale_after_ms = 0;

    // How old the latest completed round is; none before the first.
    std::optional<std::int64_t> age_ms() const;
    // Whether what the latest completed round showed is too old to pass for live.
    bool stale() const;
    bool up() const { return condition != LineCondition::lost; }
};

class LineWatch {
public:
    struct Settings {
        std::chrono::milliseconds lost_after{10'000};
        std::chrono::microseconds interval{1'000'000};  // the pause between rounds
        int lost_after_rounds = 0;
    };

    // A value counts as stale after three rounds' pauses, and never under ten
    // seconds, so that a slow pace does not grey every value between rounds.
    static std::int64_t stale_after_ms(std::chrono::microseconds interval);

    explicit LineWatch(Settings settings);

    // A round's end at `at`; the line's events it makes (restored).
    std::vector<HistoryEvent> round_ended(const line::RoundReport& report, const Moment& at);
    // A moment between rounds (or at a round's end); the loss, once, when due.
    std::vector<HistoryEvent> tick(const Moment& at);

    LineStatus status(const Moment& at) const;
    LineCondition condition() const { return condition_; }

private:
    Settings settings_;
    std::int64_t stale_after_ms_;
    LineCondition condition_ = LineCondition::waiting;
    std::optional<Moment> quiet_since_;  // the last completed round, or the first moment seen
    std::int64_t since_ms_ = 0;
    int failed_rounds_ = 0;
    int last_completed_round_ = 0;
    std::optional<std::int64_t> last_completed_ms_;
};
