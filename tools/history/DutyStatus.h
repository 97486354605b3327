#pragma once

#include <cstdint>
#include <optional>

#include "tools/history/DutyLog.h"
#include "tools/history/HistoryEvent.h"

enum class ServiceState { ok, due_soon, overdue };

// "ok", "due_soon", "overdue": as the outputs carry it.
const char* service_state_name(ServiceState state);

// Where the service countdown stands.
struct ServiceStatus {
    ServiceState state = ServiceState::ok;
    std::int64_t left_s = 0;                // running time to the service; below 0 when overdue
    std::optional<std::int64_t> days_left;  // when days are planned and a service is on record
    std::int64_t counter_s = 0;             // the running-time counter now
    std::optional<ServiceRecord> last;      // the service counted from; none: from the counter's 0
};

// The countdown for `plan` with the counter at `counter_s` at `now_ms`,
// counted from `last` (none: a new genset, from the counter's zero; the days
// count only from a recorded service).
ServiceStatus service_status(const ServicePlan& plan, const std::optional<ServiceRecord>& last,
                             std::int64_t counter_s, std::int64_t now_ms);

// Where the exercise schedule stands.
struct ExerciseStatus {
    std::optional<std::int64_t> next_due_ms;  // with a plan
    std::optional<HistoryEvent> last_run;     // the latest exercise_run seen
    bool running = false;                     // an exercise run under way
};

// What the console, the metrics and the broker show of the duties: only
// what is planned (the service), or seen (exercise runs), is there.
struct DutyStatus {
    std::optional<ServiceStatus> service;
    std::optional<ExerciseStatus> exercise;
};
