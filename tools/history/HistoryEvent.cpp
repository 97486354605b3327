#include "tools/history/HistoryEvent.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "tools/history/DutyText.h"

namespace {

struct KindRow {
    EventKind kind;
    const char* name;        // stored and exported; never change one
    const char* text;        // for people
    bool store_own = false;  // the store's event, no controller's
};

constexpr KindRow kKinds[] = {
    {EventKind::alarm_set, "alarm_set", "alarm set"},
    {EventKind::alarm_cleared, "alarm_cleared", "alarm cleared"},
    {EventKind::mains_failure, "mains_failure", "mains failure"},
    {EventKind::mains_return, "mains_return", "mains return"},
    {EventKind::generator_start, "generator_start", "generator start"},
    {EventKind::generator_stop, "generator_stop", "generator stop"},
    {EventKind::controller_state, "controller_state", "controller state"},
    {EventKind::ats_state, "ats_state", "ATS state"},
    {EventKind::line_lost, "line_lost", "line lost"},
    {EventKind::line_restored, "line_restored", "line restored"},
    {EventKind::service_due_soon, "service_due_soon", "service due soon"},
    {EventKind::service_overdue, "service_overdue", "service overdue"},
    {EventKind::service_reset, "service_reset", "service recorded"},
    {EventKind::exercise_run, "exercise_run", "exercise run"},
    {EventKind::exercise_missed, "exercise_missed", "exercise missed"},
    {EventKind::register_write, "register_write", "register write"},
    // The store's own: the store schema's step 8 names them too.
    {EventKind::history_thinned, "history_thinned", "history thinned", true},
    {EventKind::records_lost, "records_lost", "records lost", true},
};

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(rows_follow_the_enum());
static_assert(std::size(kKinds) == static_cast<std::size_t>(EventKind::records_lost) + 1);

const KindRow& row_of(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::string service_left_text(const HistoryEvent& event) {
    std::string text;
    const auto part = [&](std::int64_t left, const std::string& amount) {
        text += text.empty() ? ": " : ", ";
        text += amount + (left < 0 ? " over" : " left");
    };
    if (event.service_left_s)
        part(*event.service_left_s,
             running_time_text(std::abs(*event.service_left_s)) + " of running time");
    if (event.service_days_left)
        part(*event.service_days_left, std::to_string(std::abs(*event.service_days_left)) + " d");
    return text;
}

std::string exercise_text(const HistoryEvent& event) {
    std::string text;
    if (event.length_ms) text += " for " + duration_text(*event.length_ms);
    char load[64];
    if (event.load_mean_kw && event.load_peak_kw) {
        std::snprintf(load, sizeof load, ", load %.1f kW mean, %.0f kW peak", *event.load_mean_kw,
                      *event.load_peak_kw);
        text += load;
    }
    if (event.reached_normal)
        text +=
            *event.reached_normal ? ", reached normal running" : ", never reached normal running";
    if (!event.note.empty()) text += " (" + event.note + ")";
    return text;
}

}  // namespace

const char* event_kind_name(EventKind kind) { return row_of(kind).name; }

bool store_event(EventKind kind) { return row_of(kind).store_own; }

std::optional<EventKind> event_kind_of(std::string_view name) {
    for (const KindRow& row : kKinds)
        if (name == row.name) return row.kind;
    return std::nullopt;
}

bool HistoryEvent::operator==(const HistoryEvent& other) const {
    return kind == other.kind && at_ms == other.at_ms && confirmed_ms == other.confirmed_ms &&
           signal == other.signal && from == other.from && to == other.to &&
           from_text == other.from_text && to_text == other.to_text &&
           length_ms == other.length_ms && run_counted_s == other.run_counted_s &&
           energy_counted == other.energy_counted && load_mean_kw == other.load_mean_kw &&
           load_peak_kw == other.load_peak_kw && reached_normal == other.reached_normal &&
           service_left_s == other.service_left_s && service_days_left == other.service_days_left &&
           counter_s == other.counter_s && note == other.note && write == other.write &&
           slave == other.slave;
}

std::string values_text(const std::vector<std::uint16_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

std::string written_text(int address, const std::vector<std::uint16_t>& values) {
    if (values.size() == 1)
        return "register " + std::to_string(address) + " = " + std::to_string(values.front());
    return "registers " + std::to_string(address) + "-" +
           std::to_string(address + static_cast<int>(values.size()) - 1) + " = " +
           values_text(values);
}

std::string duration_text(std::int64_t ms) {
    if (ms < 0) return "-" + duration_text(-ms);
    if (ms < 1000) return std::to_string(ms) + " ms";
    const std::int64_t seconds = ms / 1000;
    const std::int64_t tenths = ms % 1000 / 100;
    std::string text;
    if (seconds >= 3600) text += std::to_string(seconds / 3600) + " h ";
    if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + " min ";
    text += std::to_string(seconds % 60);
    if (seconds < 60 && tenths != 0) text += "." + std::to_string(tenths);
    return text + " s";
}

std::string event_line(const HistoryEvent& event, Zone zone) {
    std::string line = iso8601(event.at_ms, zone);
    line += ' ';
    line += row_of(event.kind).text;
    switch (event.kind) {
        case EventKind::alarm_set:
        case EventKind::alarm_cleared:
            line += ": " + event.signal;
            break;
        case EventKind::controller_state:
        case EventKind::ats_state:
            line += " (" + event.signal + "): " + event.from_text + " -> " + event.to_text;
            break;
        case EventKind::mains_failure:
        case EventKind::mains_return:
        case EventKind::generator_start:
        case EventKind::generator_stop:
            line += " (" + event.signal + ")";
            break;
        case EventKind::line_lost:
            if (event.length_ms)
                line += ": no completed round for " + duration_text(*event.length_ms);
            break;
        case EventKind::line_restored:
            break;
        case EventKind::service_due_soon:
        case EventKind::service_overdue:
            line += service_left_text(event);
            break;
        case EventKind::service_reset:
            if (event.counter_s)
                line += " at " + running_time_text(*event.counter_s) + " running time";
            if (!event.note.empty()) line += ": " + event.note;
            break;
        case EventKind::exercise_run:
            line += exercise_text(event);
            break;
        case EventKind::exercise_missed:
            if (!event.note.empty()) line += ": " + event.note;
            break;
        case EventKind::register_write:
            if (event.write) {
                const WriteRecord& w = *event.write;
                line += " from " + w.source + ": " + written_text(w.address, w.values) + ": " +
                        w.outcome;
                if (!w.detail.empty()) line += ": " + w.detail;
            }
            break;
        case EventKind::history_thinned:
        case EventKind::records_lost:
            line += ": " + event.to_text;
            break;
    }
    const bool ends_a_span = event.kind == EventKind::mains_return ||
                             event.kind == EventKind::generator_stop ||
                             event.kind == EventKind::line_restored;
    if (ends_a_span)
        line += event.length_ms ? " after " + duration_text(*event.length_ms)
                                : std::string(", its start not seen");
    if (event.run_counted_s)
        line += ", running time +" + duration_text(*event.run_counted_s * 1000);
    if (event.energy_counted) line += ", energy +" + std::to_string(*event.energy_counted);
    if (event.after_line_return) line += ", seen after the line returned";
    return line;
}
