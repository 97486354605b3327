/*
 * Turns the duty settings into a DutyPlan, carries that plan to and from the text kept in the
 * store, and works out when an exercise is next due. Settings arrive as configuration JSON or as
 * command-line values laid over it; an exercise given as an option is rebuilt as JSON first, so
 * both routes pass the same checks. The readers report through their return text, where an empty
 * string means success. Configuration hours become seconds here, while days stay days.
 */
#include "tools/history/DutyPlan.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>

#include "tools/history/TimeText.h"

namespace {

// The index is the weekday number, 0 for Sunday, that ExercisePlan holds and next_exercise_due
// computes. Configuration text is matched against these names exactly, capitals included.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

constexpr std::int64_t kDayMs = 86'400'000;

// A running-time interval no genset reaches: 100 years of running.
constexpr double kMaxHours = 876'000;
// The same span in days: 36,500 times 24 gives the 876,000 hours above.
constexpr double kMaxDays = 36'500;

// Catches a misspelt optional member, which would otherwise be passed over in silence and leave
// its default in force. The callers make sure first that the value is an object, since member
// names can be listed only for one.
std::string unknown_member(const Json::Value& object, const std::string& where,
                           std::initializer_list<const char*> known) {
    for (const std::string& key : object.getMemberNames()) {
        bool found = false;
        for (const char* name : known) found = found || key == name;
        if (!found) return where + "." + key + ": no such member";
    }
    return {};
}

// A positive number up to `max`, or nothing when left out.
std::string read_positive(const Json::Value& value, const std::string& where, double max,
                          std::optional<double>& out) {
    // A member left out reads as JSON null, so an explicit null counts as not given too.
    if (value.isNull()) return {};
    if (!value.isNumeric() || value.asDouble() <= 0 || value.asDouble() > max)
        return where + " must be a number above 0, up to " + std::to_string(std::lround(max));
    out = value.asDouble();
    return {};
}

// Unlike read_positive this takes 0 but not the upper bound itself: a margin as long as the
// interval would show the service as due soon from its first moment. The interval is in the unit
// of the value, hours or days.
std::string read_soon(const Json::Value& value, const std::string& where, double interval,
                      std::optional<double>& out) {
    if (value.isNull()) return {};
    if (!value.isNumeric() || value.asDouble() < 0 || value.asDouble() >= interval)
        return where + " must be a number from 0 to below the interval";
    out = value.asDouble();
    return {};
}

// Numbers a calendar date by its days since 1970-01-01. Taking midnight at offset zero makes the
// division exact, whatever zone the date was read in.
std::int64_t epoch_day_of(int year, int month, int day) {
    return offset_to_utc_ms(year, month, day, 0, 0, 0, 0, 0) / kDayMs;
}

}  // namespace

const char* weekday_name(int weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdays[weekday] : "";
}

// A null member is no error and leaves the plan as it was. The plan is assigned only at the end,
// so a refused configuration leaves it untouched too.
std::string read_service_plan(const Json::Value& member, std::optional<ServicePlan>& plan) {
    const std::string where = "benchHost.service";
    if (member.isNull()) return {};
    if (!member.isObject()) return where + " must be an object";
    if (std::string wrong =
            unknown_member(member, where, {"hours", "days", "soonHours", "soonDays"});
        !wrong.empty())
        return wrong;
    std::optional<double> hours, days, soon_hours, soon_days;
    if (std::string wrong = read_positive(member["hours"], where + ".hours", kMaxHours, hours);
        !wrong.empty())
        return wrong;
    // The checks and sums below dereference hours, so this must stay ahead of them.
    if (!hours) return where + ".hours must be given: the running hours between services";
    if (std::string wrong = read_positive(member["days"], where + ".days", kMaxDays, days);
        !wrong.empty())
        return wrong;
    if (std::string wrong =
            read_soon(member["soonHours"], where + ".soonHours", *hours, soon_hours);
        !wrong.empty())
        return wrong;
    // Without days there is no interval to hold the margin against, so it is refused rather than
    // ignored.
    if (!days && !member["soonDays"].isNull()) return where + ".soonDays needs " + where + ".days";
    if (days)
        if (std::string wrong =
                read_soon(member["soonDays"], where + ".soonDays", *days, soon_days);
            !wrong.empty())
            return wrong;
    ServicePlan p;
    p.interval_s = std::llround(*hours * 3600);
    // With hours 250 and no soonHours, the interval is 900,000 s and the margin 90,000 s, or 25 h.
    // For 365 days the tenth, 36.5, rounds to 37.
    p.soon_s = std::llround(soon_hours.value_or(*hours / 10) * 3600);
    if (days) {
        p.interval_days = std::llround(*days);
        p.soon_days = std::llround(soon_days.value_or(*days / 10));
    }
    plan = p;
    return {};
}

std::string read_exercise_plan(const Json::Value& member, std::optional<ExercisePlan>& plan) {
    const std::string where = "benchHost.exercise";
    if (member.isNull()) return {};
    if (!member.isObject()) return where + " must be an object";
    if (std::string wrong = unknown_member(member, where, {"every", "day", "time", "minutes"});
        !wrong.empty())
        return wrong;
    ExercisePlan p;
    const Json::Value& every = member["every"];
    if (every == "day")
        p.every = ExerciseEvery::day;
    else if (every == "week")
        p.every = ExerciseEvery::week;
    else
        return where + ".every must be \"week\" or \"day\"";
    const Json::Value& day = member["day"];
    if (p.every == ExerciseEvery::week) {
        // Replaces the struct's default of Tuesday, so that a missing or unknown day is refused
        // instead of quietly becoming one.
        p.weekday = -1;
        for (int i = 0; i < 7; ++i)
            if (day.isString() && day.asString() == kWeekdays[i]) p.weekday = i;
        if (p.weekday < 0)
            return where + ".day must be a day of the week, \"Monday\" to \"Sunday\"";
    } else if (!day.isNull()) {
        return where + ".day is for a weekly exercise";
    }
    const Json::Value& time = member["time"];
    // The tail picks up anything after the minutes: "10:00x" converts three items, not two, and is
    // refused. The length test refuses "9:05", which has only four characters. The string test
    // must come first, because asCString throws for other types.
    char tail = 0;
    if (!time.isString() ||
        std::sscanf(time.asCString(), "%2d:%2d%c", &p.hour, &p.minute, &tail) != 2 ||
        time.asString().size() != 5 || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59)
        return where + ".time must be a local time \"HH:MM\"";
    const Json::Value& minutes = member["minutes"];
    if (!minutes.isNull()) {
        if (!minutes.isInt() || minutes.asInt() < 1 || minutes.asInt() > 600)
            return where + ".minutes must be a whole number from 1 to 600";
        p.minutes = minutes.asInt();
    }
    plan = p;
    return {};
}

// Splits the text at white space and hands the pieces to read_exercise_plan as a JSON member, so
// the rules for day, time and minutes live in one place. Whatever fails, the one message quoting
// the whole text is returned and the plan stays unchanged.
std::string read_exercise_at(const std::string& text, ExercisePlan& plan) {
    const std::string wrong = "\"" + text +
                              "\" is no exercise: give the day (or \"daily\"), the local time "
                              "and the minutes, as \"Tuesday 10:00 20\"";
    std::istringstream in(text);
    std::string day, time, rest;
    int minutes = 20;
    if (!(in >> day >> time)) return wrong;
    // Minutes left out end the stream and keep the 20. "20 25" leaves a rest and is refused, and a
    // word such as "soon" stops the read before the end.
    if (in >> minutes) {
        if (in >> rest) return wrong;
    } else if (!in.eof()) {
        return wrong;
    }
    Json::Value member(Json::objectValue);
    member["every"] = day == "daily" ? "day" : "week";
    if (day != "daily") member["day"] = day;
    member["time"] = time;
    member["minutes"] = minutes;
    std::optional<ExercisePlan> read;
    if (!read_exercise_plan(member, read).empty()) return wrong;
    plan = *read;
    return {};
}

std::string exercise_at_problem(const std::string& text) {
    ExercisePlan plan;
    return read_exercise_at(text, plan);
}

std::string apply_duty_options(std::optional<double> service_hours, std::optional<int> service_days,
                               const std::string& exercise_at, DutyPlan& plan) {
    if (service_hours) {
        // Starting from the configured service keeps its days when only the hours are overridden.
        // A configured margin of 25 h survives an option of 500 h, but for 20 h it no longer fits
        // and becomes 2 h.
        ServicePlan service = plan.service.value_or(ServicePlan{});
        service.interval_s = std::llround(*service_hours * 3600);
        // The configuration's margin where it still fits, else a tenth.
        if (!plan.service || service.soon_s >= service.interval_s)
            service.soon_s = service.interval_s / 10;
        plan.service = service;
    }
    if (service_days) {
        // Tested after the hours option, which may just have created the service.
        if (!plan.service) return "--service-days needs --service-hours (or benchHost.service)";
        plan.service->interval_days = *service_days;
        // A margin of 0 counts as not set here: 30 days then get a margin of 3.
        if (plan.service->soon_days >= *service_days || plan.service->soon_days == 0)
            plan.service->soon_days = std::llround(*service_days / 10.0);
    }
    if (!exercise_at.empty()) {
        ExercisePlan exercise;
        if (std::string wrong = read_exercise_at(exercise_at, exercise); !wrong.empty())
            return wrong;
        plan.exercise = exercise;
    }
    return {};
}

// The member names and units are a stored format that duty_plan_of reads back, so the two must
// change together. A duty that is not planned is left out, and an empty plan becomes an empty
// object.
std::string duty_plan_text(const DutyPlan& plan) {
    Json::Value doc(Json::objectValue);
    if (plan.service) {
        Json::Value& s = doc["service"] = Json::Value(Json::objectValue);
        s["interval_s"] = static_cast<Json::Int64>(plan.service->interval_s);
        s["soon_s"] = static_cast<Json::Int64>(plan.service->soon_s);
        if (plan.service->interval_days) {
            s["interval_days"] = static_cast<Json::Int64>(*plan.service->interval_days);
            s["soon_days"] = static_cast<Json::Int64>(plan.service->soon_days);
        }
    }
    if (plan.exercise) {
        Json::Value& e = doc["exercise"] = Json::Value(Json::objectValue);
        e["every"] = plan.exercise->every == ExerciseEvery::week ? "week" : "day";
        e["weekday"] = plan.exercise->weekday;
        e["hour"] = plan.exercise->hour;
        e["minute"] = plan.exercise->minute;
        e["minutes"] = plan.exercise->minutes;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, doc);
}

// Missing numbers read as 0, which the checks on the interval and the minutes then refuse. A
// number of the wrong type makes JsonCpp throw, and that also ends as no plan. A missing duty is
// fine and stays unset.
std::optional<DutyPlan> duty_plan_of(const std::string& text) {
    Json::Value doc;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &doc, nullptr) ||
            !doc.isObject())
            return std::nullopt;
        DutyPlan plan;
        const Json::Value& s = doc["service"];
        if (s.isObject()) {
            ServicePlan p;
            p.interval_s = s["interval_s"].asInt64();
            p.soon_s = s["soon_s"].asInt64();
            if (s.isMember("interval_days")) {
                p.interval_days = s["interval_days"].asInt64();
                p.soon_days = s["soon_days"].asInt64();
            }
            if (p.interval_s <= 0) return std::nullopt;
            plan.service = p;
        }
        const Json::Value& e = doc["exercise"];
        if (e.isObject()) {
            ExercisePlan p;
            p.every = e["every"] == "day" ? ExerciseEvery::day : ExerciseEvery::week;
            p.weekday = e["weekday"].asInt();
            p.hour = e["hour"].asInt();
            p.minute = e["minute"].asInt();
            p.minutes = e["minutes"].asInt();
            if (p.weekday < 0 || p.weekday > 6 || p.minutes < 1) return std::nullopt;
            plan.exercise = p;
        }
        return plan;
    } catch (const Json::Exception&) {
        return std::nullopt;
    }
}

// Walks the local calendar day by day instead of adding 24 hours, so the planned clock time holds
// across a daylight-saving change. The result is strictly later than after_ms: asked on a Tuesday
// at exactly 10:00, a plan for Tuesday 10:00 gives the next week's run.
std::int64_t next_exercise_due(const ExercisePlan& plan, std::int64_t after_ms) {
    const CivilTime now = civil_time(after_ms, Zone::local);
    const std::int64_t today = epoch_day_of(now.year, now.month, now.day);
    // Today is tried first; if its time has passed, a weekly plan is met again at today + 7. The
    // second modulo below keeps days before 1970 in range: day -5 gives -1, then 6, a Saturday.
    for (std::int64_t day = today; day <= today + 8; ++day) {
        // 1970-01-01 was a Thursday.
        const int weekday = static_cast<int>(((day + 4) % 7 + 7) % 7);
        if (plan.every == ExerciseEvery::week && weekday != plan.weekday) continue;
        // The day number counts from midnight UTC, so it must be turned back into a date in UTC; a
        // zone west of it would give the day before.
        const CivilTime date = civil_time(day * kDayMs, Zone::utc);
        const std::optional<std::int64_t> due =
            local_to_utc_ms(date.year, date.month, date.day, plan.hour, plan.minute, 0, 0);
        if (due && *due > after_ms) return *due;
    }
    return after_ms + 7 * kDayMs;  // not reached: every week has the day
}
