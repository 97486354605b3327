#include "tools/history/ExerciseWatch.h"

#include <algorithm>
#include <string_view>

#include "tools/history/DutyLog.h"
#include "tools/history/HistorySummary.h"
#include "vorlan/record_fields.h"
#include "vorlan/signal_names.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
// Runs further back than this count for no planned time still judged.
constexpr std::int64_t kKeptMs = 8 * 24 * kHourMs;

// "正常运行" in the controller state's table.
constexpr unsigned kNormalRunning = 9;
static_assert(std::string_view(kControllerStateTexts[kNormalRunning]) == "正常运行");

bool running(const Vorlan_Data_t& record) { return record.genset_running != 0; }

// Test or manual mode, with the mains there: a run nobody needed but the genset.
bool exercising(const Vorlan_Data_t& record) {
    return (record.test_mode != 0 || record.manual_mode != 0) && record.mains_normal != 0 &&
           record.mains_failure == 0;
}

std::int64_t energy(const Vorlan_Data_t& record) {
    return static_cast<std::int64_t>(summary_counter_value(record, SummaryCounter::energy));
}

const HistoryEvent* find(const std::vector<HistoryEvent>& events, EventKind kind) {
    for (const HistoryEvent& e : events)
        if (e.kind == kind) return &e;
    return nullptr;
}

}  // namespace

ExerciseWatch::ExerciseWatch(std::optional<ExercisePlan> plan, std::int64_t start_ms,
                             const std::vector<HistoryEvent>& recent)
    : plan_(plan) {
    if (plan_) due_ms_ = next_exercise_due(*plan_, start_ms - kHourMs);
    for (const HistoryEvent& run : recent) {
        if (run.kind != EventKind::exercise_run) continue;
        last_run_ = run;
        if (plan_ && !why_not_counted(*plan_, run)) counted_.push_back(run.at_ms);
    }
    std::sort(counted_.begin(), counted_.end());
}

std::optional<const char*> ExerciseWatch::why_not_counted(const ExercisePlan& plan,
                                                          const HistoryEvent& run) {
    if (!run.reached_normal || !*run.reached_normal) return "it never reached normal running";
    // Half the planned length: a run cut short by a timer set a little
    // shorter, or a round late, still counts; a start that failed does not.
    if (!run.length_ms || *run.length_ms * 2 < std::int64_t{plan.minutes} * 60'000)
        return "shorter than half the planned run";
    return std::nullopt;
}

void ExerciseWatch::start(std::int64_t began_ms, const Moment& at, const Vorlan_Data_t& record) {
    run_ = Run{began_ms, at, running_seconds(record), energy(record)};
}

void ExerciseWatch::follow(const Vorlan_Data_t& record) {
    const double kw = record.active_power;  // whole kW, as the controller gives it
    run_->load_sum_kw += kw;
    run_->load_peak_kw = std::max(run_->load_peak_kw, kw);
    ++run_->rounds;
    run_->reached_normal = run_->reached_normal || record.controller_state == kNormalRunning;
}

HistoryEvent ExerciseWatch::finish(const Moment& at, const HistoryEvent& stopped,
                                   const Vorlan_Data_t& record) {
    const Run& run = *run_;
    HistoryEvent event;
    event.kind = EventKind::exercise_run;
    event.at_ms = run.began_ms;
    event.confirmed_ms = at.utc_ms;
    event.signal = signal_name::genset_running;
    // The run as the generator's stop measured it; from the first record
    // that showed it when its start was not seen (a run under way at start).
    event.length_ms = stopped.length_ms.value_or(at.steady_ms - run.at.steady_ms);
    event.run_counted_s = stopped.run_counted_s.value_or(running_seconds(record) - run.counter_s);
    event.energy_counted = stopped.energy_counted.value_or(energy(record) - run.energy);
    if (run.rounds > 0) {
        event.load_mean_kw = run.load_sum_kw / run.rounds;
        event.load_peak_kw = run.load_peak_kw;
    }
    event.reached_normal = run.reached_normal;
    run_.reset();
    if (plan_) {
        if (const auto why = why_not_counted(*plan_, event))
            event.note = std::string("does not count: ") + *why;
        else
            counted_.push_back(event.at_ms);
    }
    last_run_ = event;
    return event;
}

bool ExerciseWatch::met(std::int64_t due_ms) const {
    return std::any_of(counted_.begin(), counted_.end(), [due_ms](std::int64_t started) {
        return started >= due_ms - kHourMs && started < due_ms + kHourMs;
    });
}

void ExerciseWatch::judge(const Moment& at, std::vector<HistoryEvent>& out) {
    while (plan_ && at.utc_ms >= due_ms_ + kHourMs) {
        // A run under way that started in the hour waits for its end.
        if (run_ && run_->began_ms >= due_ms_ - kHourMs && run_->began_ms < due_ms_ + kHourMs)
            return;
        if (!met(due_ms_)) {
            HistoryEvent missed;
            missed.kind = EventKind::exercise_missed;
            missed.at_ms = due_ms_ + kHourMs;
            missed.confirmed_ms = at.utc_ms;
            missed.note = "planned for " + iso8601(due_ms_, Zone::local);
            out.push_back(missed);
        }
        due_ms_ = next_exercise_due(*plan_, due_ms_);
    }
    counted_.erase(
        std::remove_if(counted_.begin(), counted_.end(),
                       [&](std::int64_t started) { return started < at.utc_ms - kKeptMs; }),
        counted_.end());
}

std::vector<HistoryEvent> ExerciseWatch::record(const Moment& at, const Vorlan_Data_t& record,
                                                const std::vector<HistoryEvent>& detected) {
    std::vector<HistoryEvent> out;
    if (!seen_) {
        // A run already under way when watching began: from here on.
        seen_ = true;
        if (running(record) && exercising(record)) start(at.utc_ms, at, record);
    } else if (const HistoryEvent* started = find(detected, EventKind::generator_start)) {
        if (exercising(record)) start(started->at_ms, at, record);
    }
    if (const HistoryEvent* stopped = find(detected, EventKind::generator_stop); run_ && stopped)
        out.push_back(finish(at, *stopped, record));
    else if (run_)
        follow(record);
    judge(at, out);
    return out;
}

ExerciseStatus ExerciseWatch::status() const {
    ExerciseStatus status;
    status.running = run_.has_value();
    status.last_run = last_run_;
    if (plan_) {
        std::int64_t due = due_ms_;
        while (met(due)) due = next_exercise_due(*plan_, due);
        status.next_due_ms = due;
    }
    return status;
}
