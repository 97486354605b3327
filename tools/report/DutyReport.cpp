#include "tools/report/DutyReport.h"

#include <cstdio>

#include "tools/history/DutyLog.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/DutyText.h"
#include "tools/history/EventJson.h"

void DutyReport::record(const HistoryRow& row) {
    last_ms_ = row.saved_ms;
    last_counter_s_ = running_seconds(row.record);
}

void DutyReport::event(const HistoryEvent& event) {
    if (event.kind == EventKind::exercise_run || event.kind == EventKind::exercise_missed)
        exercises_.push_back(event);
}

Json::Value DutyReport::finish(const HistoryStore& store, const TimeRange& range, Zone zone,
                               StoreResult& result) const {
    std::optional<DutyPlan> plan;
    std::vector<ServiceRecord> services;  // up to the range's end: the last one counts
    result = DutyLog::plan(store, plan);
    if (result.ok()) result = DutyLog::services(store, {std::nullopt, range.to_ms}, services);
    if (!result.ok()) return {};

    Json::Value out(Json::objectValue);
    Json::Value in_range(Json::arrayValue);
    for (const ServiceRecord& s : services) {
        if (range.from_ms && s.at_ms < *range.from_ms) continue;
        Json::Value row(Json::objectValue);
        row["time"] = iso8601(s.at_ms, zone);
        row["runningHours"] = running_time_text(s.counter_s);
        row["note"] = s.note;
        in_range.append(row);
    }
    const bool planned = plan && plan->service && last_ms_;
    if (planned || !in_range.empty()) {
        Json::Value& service = out["service"] = Json::Value(Json::objectValue);
        service["recorded"] = in_range;
        if (planned) {
            // The last service recorded by the range's last record.
            std::optional<ServiceRecord> last;
            for (const ServiceRecord& s : services)
                if (s.at_ms <= *last_ms_) last = s;
            const ServiceStatus status =
                service_status(*plan->service, last, last_counter_s_, *last_ms_);
            service["state"] = service_state_name(status.state);
            service["text"] =
                service_text(status) + " at the range's last record, " + iso8601(*last_ms_, zone);
        }
    }
    if (!exercises_.empty() || (plan && plan->exercise)) {
        Json::Value& exercise = out["exercise"] = Json::Value(Json::objectValue);
        if (plan && plan->exercise) {
            const ExercisePlan& p = *plan->exercise;
            char when[64];
            std::snprintf(when, sizeof when, "%s%s at %02d:%02d for %d min",
                          p.every == ExerciseEvery::week ? "every " : "every day",
                          p.every == ExerciseEvery::week ? weekday_name(p.weekday) : "", p.hour,
                          p.minute, p.minutes);
            exercise["plan"] = when;
        }
        Json::Value& runs = exercise["runs"] = Json::Value(Json::arrayValue);
        for (const HistoryEvent& e : exercises_) {
            Json::Value row = event_json(e, zone);
            row["at_ms"] = static_cast<Json::Int64>(e.at_ms);
            if (e.length_ms) row["length_text"] = duration_text(*e.length_ms);
            runs.append(row);
        }
    }
    if (out.empty()) return {};
    return out;
}
