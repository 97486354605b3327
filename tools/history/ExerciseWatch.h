#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/DutyPlan.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryEvent.h"
#include "vorlan/Vorlan_Data_t.h"

// Tells the genset's exercise runs from its other runs, and whether the
// planned ones happened. A run is an exercise when the controller is in test
// or manual mode and the mains are normal as it starts; it goes into the
// history as one event at its end, dated by its start. A run counts for a
// planned time when it starts within an hour of it, reaches normal running
// and lasts half the planned length or more; an hour past a planned time
// with none, "exercise missed". Planned times whose hour had passed before
// the watch started are not judged: nothing was watching then. Pure.
class ExerciseWatch {
public:
    // `recent`: the exercise_run events already stored for the last days,
    // so that a run before a restart still counts for its planned time.
    ExerciseWatch(std::optional<ExercisePlan> plan, std::int64_t start_ms,
                  const std::vector<HistoryEvent>& recent);

    // A completed record, with the events the detector derived from it.
    std::vector<HistoryEvent> record(const Moment& at, const Vorlan_Data_t& record,
                                     const std::vector<HistoryEvent>& detected);

    ExerciseStatus status() const;

    // Whether a finished exercise run counts for a planned time (its start
    // aside); otherwise why not.
    static std::optional<const char*> why_not_counted(const ExercisePlan& plan,
                                                      const HistoryEvent& run);

private:
    struct Run {
        std::int64_t began_ms;  // UTC, when the start was first seen
        Moment at;              // the first record of the run
        std::int64_t counter_s, energy;
        double load_sum_kw = 0;
        double load_peak_kw = 0;
        int rounds = 0;
        bool reached_normal = false;
    };

    void start(std::int64_t began_ms, const Moment& at, const Vorlan_Data_t& record);
    void follow(const Vorlan_Data_t& record);
    HistoryEvent finish(const Moment& at, const HistoryEvent& stopped, const Vorlan_Data_t& record);
    bool met(std::int64_t due_ms) const;
    void judge(const Moment& at, std::vector<HistoryEvent>& out);

    std::optional<ExercisePlan> plan_;
    std::int64_t due_ms_ = 0;            // the planned time judged next
    std::vector<std::int64_t> counted_;  // starts of the runs that count, oldest first
    std::optional<Run> run_;
    std::optional<HistoryEvent> last_run_;
    bool seen_ = false;
};
