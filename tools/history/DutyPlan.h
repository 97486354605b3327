#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

// What a site asks of the genset besides running when the mains fail: a
// service every so many running hours (and, optionally, days), and a short
// exercise run on a schedule. Both come from the configuration's benchHost.
struct ServicePlan {
    std::int64_t interval_s = 0;  // of running time between services
    std::int64_t soon_s = 0;      // "due soon" once no more than this is left
    std::optional<std::int64_t> interval_days;
    std::int64_t soon_days = 0;

    bool operator==(const ServicePlan& other) const {
        return interval_s == other.interval_s && soon_s == other.soon_s &&
               interval_days == other.interval_days && soon_days == other.soon_days;
    }
};

enum class ExerciseEvery { day, week };

// "Every Tuesday at 10:00 for 20 minutes", in the host's local zone.
struct ExercisePlan {
    ExerciseEvery every = ExerciseEvery::week;
    int weekday = 2;  // 0 Sunday to 6 Saturday; for a weekly plan
    int hour = 10;
    int minute = 0;
    int minutes = 20;  // how long a run is meant to last

    bool operator==(const ExercisePlan& other) const {
        return every == other.every && weekday == other.weekday && hour == other.hour &&
               minute == other.minute && minutes == other.minutes;
    }
};

struct DutyPlan {
    std::optional<ServicePlan> service;
    std::optional<ExercisePlan> exercise;

    bool any() const { return service || exercise; }
};

// Reads benchHost's "service": {"hours": 250, "days": 365, "soonHours": 25,
// "soonDays": 30} (a tenth of each interval unless given) and "exercise":
// {"every": "week", "day": "Tuesday", "time": "10:00", "minutes": 20} into
// `plan`. Returns what is wrong, naming the member, or "" when all is well.
std::string read_service_plan(const Json::Value& member, std::optional<ServicePlan>& plan);
std::string read_exercise_plan(const Json::Value& member, std::optional<ExercisePlan>& plan);

// The exercise as an option gives it, in the local zone: "Tuesday 10:00 20"
// (the day, the time, the minutes) or "daily 10:00"; the minutes 20 unless
// given. Returns what is wrong, or "" when all is well.
std::string read_exercise_at(const std::string& text, ExercisePlan& plan);
// For the option row's check: what is wrong with the text, or "".
std::string exercise_at_problem(const std::string& text);

// The command line's duty options over the configuration's plan: the
// service's hours and days (the margins a tenth of each, or the
// configuration's where they fit), the exercise. Days without hours from
// either are refused. Returns what is wrong, or "".
std::string apply_duty_options(std::optional<double> service_hours, std::optional<int> service_days,
                               const std::string& exercise_at, DutyPlan& plan);

// The plan as the store keeps it, so that a reader of the store alone (the
// report) can tell the countdown; nothing for text that is not a plan.
std::string duty_plan_text(const DutyPlan& plan);
std::optional<DutyPlan> duty_plan_of(const std::string& text);

// "Tuesday".
const char* weekday_name(int weekday);

// The first due time of an exercise after `after_ms` (UTC), on the local
// clock: on a day the clock skips the planned time, when mktime puts it.
std::int64_t next_exercise_due(const ExercisePlan& plan, std::int64_t after_ms);
