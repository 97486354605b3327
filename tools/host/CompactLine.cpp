#include "tools/host/CompactLine.h"

#include <json/reader.h>

#include <cstdio>
#include <memory>

#include "tools/host/ProgressLine.h"
#include "vorlan/signal_names.h"

namespace {

// The values a compact line shows: a label, the snapshot members joined by
// "/", and a unit.
struct CompactField {
    const char* label;
    const char* members[3];
    const char* unit;
    bool tenths;  // shown with one decimal, as the snapshot scales it
};

constexpr CompactField kCompactFields[] = {
    {signal_name::controller_state, {signal_name::controller_state, nullptr, nullptr}, "", false},
    {"市电", {signal_name::mains_ua, signal_name::mains_ub, signal_name::mains_uc}, " V", false},
    {"发电", {signal_name::gen_ua, signal_name::gen_ub, signal_name::gen_uc}, " V", false},
    {signal_name::battery_voltage, {signal_name::battery_voltage, nullptr, nullptr}, " V", true},
};

std::string value_text(const Json::Value& value, bool tenths) {
    if (value.isString()) return value.asString();
    if (!value.isNumeric()) return "?";
    char text[32];
    std::snprintf(text, sizeof text, tenths ? "%.1f" : "%.0f", value.asDouble());
    return text;
}

}  // namespace

std::string compact_line(const RoundReport& report, const std::string& snapshot_text) {
    if (!report.completed()) return progress_line(report);
    char head[96];
    std::snprintf(head, sizeof head, "round %d: %.1f ms, %d error%s", report.number,
                  static_cast<double>(report.duration.count()) / 1000.0, report.errors,
                  report.errors == 1 ? "" : "s");
    std::string line = head;

    Json::Value snapshot;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(snapshot_text.data(), snapshot_text.data() + snapshot_text.size(), &snapshot,
                       &error) ||
        !snapshot.isObject())
        return line + " | (no snapshot)";
    for (const CompactField& field : kCompactFields) {
        std::string values;
        for (const char* member : field.members) {
            if (member == nullptr) break;
            values += (values.empty() ? "" : "/") + value_text(snapshot[member], field.tenths);
        }
        line += std::string(" | ") + field.label + " " + values + field.unit;
    }
    return line;
}
