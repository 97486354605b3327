/*
 * Puts the state of the service countdown and the exercise schedule into words and JSON. duty_json
 * builds one object per duty that is present and adds the sentence from service_text or
 * exercise_status_text, so page and broker carry the same wording as the plain text.
 */
#include "tools/history/DutyText.h"

#include <cstdio>
#include <cstdlib>

#include "tools/history/EventJson.h"

// 45,000 s gives "12.5 h". Even the largest 64-bit count fits the buffer.
std::string running_time_text(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f h", static_cast<double>(seconds) / 3600);
    return text;
}

// The opening words follow the state, while each amount follows its own sign. A service overdue by
// days alone can read "service overdue: 50.0 h of running time, 3 d over".
std::string service_text(const ServiceStatus& status) {
    std::string text;
    switch (status.state) {
        case ServiceState::ok:
            text = "service in ";
            break;
        case ServiceState::due_soon:
            text = "service due soon: in ";
            break;
        case ServiceState::overdue:
            text = "service overdue: ";
            break;
    }
    // The callers pass the size without its sign, and a negative amount is told by " over"
    // instead; exactly 0 is not over.
    const auto amount = [&](std::int64_t left, const std::string& what) {
        return left < 0 ? what + " over" : what;
    };
    text += amount(status.left_s, running_time_text(std::abs(status.left_s)) + " of running time");
    if (status.days_left)
        text +=
            ", " + amount(*status.days_left, std::to_string(std::abs(*status.days_left)) + " d");
    return text;
}

// Each part adds "; " only when something stands before it. With no plan, no run under way and
// none seen, the text is empty.
std::string exercise_status_text(const ExerciseStatus& status, Zone zone) {
    std::string text;
    if (status.next_due_ms) text = "next exercise due " + iso8601(*status.next_due_ms, zone);
    if (status.running) text += std::string(text.empty() ? "" : "; ") + "an exercise run under way";
    if (status.last_run)
        text += std::string(text.empty() ? "" : "; ") + "last exercise run " +
                iso8601(status.last_run->at_ms, zone);
    return text;
}

Json::Value duty_json(const DutyStatus& status, Zone zone) {
    Json::Value out(Json::objectValue);
    if (status.service) {
        const ServiceStatus& s = *status.service;
        Json::Value& service = out["service"] = Json::Value(Json::objectValue);
        service["state"] = service_state_name(s.state);
        // True for due_soon as well as overdue, so a reader that must tell them apart needs the
        // state.
        service["due"] = s.state != ServiceState::ok;
        service["leftHours"] = static_cast<double>(s.left_s) / 3600;
        service["leftS"] = static_cast<Json::Int64>(s.left_s);
        if (s.days_left) service["daysLeft"] = static_cast<Json::Int64>(*s.days_left);
        service["runningHours"] = static_cast<double>(s.counter_s) / 3600;
        // Without a recorded service the countdown runs from the counter's zero, and the member is
        // left out.
        if (s.last) {
            Json::Value& last = service["last"] = Json::Value(Json::objectValue);
            last["time"] = iso8601(s.last->at_ms, zone);
            last["atMs"] = static_cast<Json::Int64>(s.last->at_ms);
            last["runningHours"] = static_cast<double>(s.last->counter_s) / 3600;
            last["note"] = s.last->note;
        }
        service["text"] = service_text(s);
    }
    if (status.exercise) {
        const ExerciseStatus& e = *status.exercise;
        Json::Value& exercise = out["exercise"] = Json::Value(Json::objectValue);
        if (e.next_due_ms) {
            // The same moment twice: text in the asked zone, and UTC milliseconds that do not
            // depend on it.
            exercise["nextDue"] = iso8601(*e.next_due_ms, zone);
            exercise["nextDueMs"] = static_cast<Json::Int64>(*e.next_due_ms);
        }
        exercise["running"] = e.running;
        if (e.last_run) exercise["lastRun"] = event_json(*e.last_run, zone);
        exercise["text"] = exercise_status_text(e, zone);
    }
    return out;
}
