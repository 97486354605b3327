/*
 * Puts a completed round and its snapshot on one line: the round's head, then a group of values
 * for each row of a fixed table, then the flags that are set. Small helpers turn the snapshot's
 * members into text, and a member that is missing shows as "?" without stopping the line. A round
 * that did not complete leaves early, before its snapshot is looked at.
 */
#include "tools/host/views/CompactLine.h"

#include <cstdio>

#include "tools/facts/FieldFacts.h"
#include "tools/host/views/ProgressLine.h"
#include "vorlan/signal_names.h"

using line::RoundReport;

namespace {

// The values a compact line shows: a label and the snapshot members joined
// by "/"; unit and scaling are the first member's.
struct CompactField {
    const char* label;
    const char* members[3];
};

constexpr CompactField kCompactFields[] = {
    {signal_name::controller_state, {signal_name::controller_state, nullptr, nullptr}},
    {"市电", {signal_name::mains_ua, signal_name::mains_ub, signal_name::mains_uc}},
    {"发电", {signal_name::gen_ua, signal_name::gen_ub, signal_name::gen_uc}},
    {signal_name::battery_voltage, {signal_name::battery_voltage, nullptr, nullptr}},
};

// Runs in the compiler for the static_assert below, so a member in the table that facts_of does
// not know stops the build.
constexpr bool fields_are_members() {
    for (const CompactField& field : kCompactFields)
        for (const char* member : field.members)
            if (member && !facts_of(member)) return false;
    return true;
}
static_assert(fields_are_members());

// The member's rule decides the scale; a key that no row has counts as whole.
bool shown_in_tenths(const char* key) {
    for (const SnapshotMember& member : kSnapshotMembers)
        if (std::string_view(member.key) == key)
            return presentation_of(member.rule) == Presentation::tenths;
    return false;
}

std::string shown_value(const Json::Value& value, bool tenths) {
    if (value.isString()) return value.asString();
    // Indexing a const Json object by a key it lacks gives null, which ends here.
    if (!value.isNumeric()) return "?";
    return value_text::number_of(value.asDouble(), tenths).text();
}

// A flag is set as the snapshot shows it: "告警" for an alarm, "是" for a
// yes/no, a number not 0 for the rest.
bool flag_set(const Json::Value& value) {
    if (value.isString())
        return value.asString() == snapshot_text::alarm_on ||
               value.asString() == snapshot_text::yes;
    return value.isNumeric() && value.asDouble() != 0;
}

// The faults, then the warnings, that the snapshot shows set, by name.
std::string alerts_text(const Json::Value& snapshot) {
    std::string text;
    for (const FieldKind kind : {FieldKind::fault, FieldKind::warning}) {
        std::string names;
        for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
            // The two tables are read by one index, so row i of each must stand for the same
            // member. A member missing from the snapshot reads as null, which flag_set takes for
            // not set.
            if (kFieldFacts[i].kind != kind || !flag_set(snapshot[kSnapshotMembers[i].key]))
                continue;
            names += (names.empty() ? "" : ", ") + std::string(kSnapshotMembers[i].key);
        }
        if (!names.empty()) text += std::string(" | ") + kind_name(kind) + ": " + names;
    }
    return text.empty() ? " | no faults or warnings" : text;
}

}  // namespace

std::string compact_line(const RoundReport& report, const Json::Value& snapshot) {
    if (!report.completed()) return progress_line(report);
    char head[96];
    // A count of 1131400 prints as 1131.4 ms. A head too long for the buffer is cut, still with
    // its end mark.
    std::snprintf(head, sizeof head, "round %d: %.1f ms, %d error%s", report.number,
                  static_cast<double>(report.duration.count()) / 1000.0, report.errors,
                  report.errors == 1 ? "" : "s");
    std::string line = slave_prefix(report) + head;

    // Must come before the lookups below: JsonCpp's indexing by key takes only an object or null.
    if (!snapshot.isObject()) return line + " | (no snapshot)";
    for (const CompactField& field : kCompactFields) {
        const bool tenths = shown_in_tenths(field.members[0]);
        std::string values;
        for (const char* member : field.members) {
            // The names fill a row from the front, so the first null ends it.
            if (member == nullptr) break;
            values += (values.empty() ? "" : "/") + shown_value(snapshot[member], tenths);
        }
        const std::string_view unit = unit_of(field.members[0]);
        line += std::string(" | ") + field.label + " " + values +
                (unit.empty() ? "" : " " + std::string(unit));
    }
    return line + alerts_text(snapshot);
}
