#include "tools/history/HistoryEvent.h"

#include <iterator>

namespace {

struct KindRow {
    EventKind kind;
    const char* name;  // stored and exported; never change one
    const char* text;  // for people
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
    {EventKind::history_thinned, "history_thinned", "history thinned"},
    {EventKind::records_lost, "records_lost", "records lost"},
};

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(rows_follow_the_enum());
static_assert(std::size(kKinds) == static_cast<std::size_t>(EventKind::records_lost) + 1);

const KindRow& row_of(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

const char* event_kind_name(EventKind kind) { return row_of(kind).name; }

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
           energy_counted == other.energy_counted;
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
