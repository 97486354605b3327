#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "tools/common/ValueText.h"
#include "vorlan/query_names.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"
#include "vorlan/table_checks.h"

// What the tools know of each snapshot member beyond the driver's table: its
// ASCII name, its unit, what kind of fact it is, how it is written, and how
// Home Assistant and Prometheus are told of it. One row per member, in the
// snapshot's order and checked against it, so a member added there without
// its facts here does not build; one row per value Get_Value answers for,
// checked against the driver's names the same way. Every tool reads these
// rows; none keeps a list of its own.

enum class FieldKind {
    fault,        // a shutdown or failure: the genset or the supply is down
    warning,      // an abnormal condition the genset runs on with
    status,       // what is on load, the mode, mains normal, running, inputs and outputs
    measurement,  // a measured quantity
    state,        // an enumerated register
    counter,      // a running total
    stamp,        // the record's time stamp
};

// How Home Assistant shows the member.
enum class HaEntity {
    none,           // not announced
    sensor,         // a number, with the row's unit and classes
    binary_sensor,  // a flag: on when the byte is not 0
    enumeration,    // a sensor of device class enum, its options the member's texts
};

enum class FieldMark {
    none,
    headline,    // the events that matter most at a site: the mains gone
    diagnostic,  // shown under the device's diagnostics, not among its values
};

// How every output writes the value (the one rule of ValueText). It follows
// from the driver's rule, so it is derived, not written a second time.
enum class Presentation {
    text,    // the member's own text: an alarm's, a yes/no's, an enumeration's
    whole,   // a byte, a word or a counter in its digits: "230", "70123"
    tenths,  // a word of tenths with its one decimal: "27.1", "50.0"
    stamp,   // the record's time stamp, as the snapshot writes it
};

constexpr Presentation presentation_of(SnapshotRule rule) {
    switch (rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
        case SnapshotRule::enumeration:
            return Presentation::text;
        case SnapshotRule::number:
        case SnapshotRule::counter:
            return Presentation::whole;
        case SnapshotRule::tenths:
            return Presentation::tenths;
        case SnapshotRule::update_time:
            break;
    }
    return Presentation::stamp;
}

// The Prometheus family a value is a sample of, on /metrics.
enum class Metric {
    none,       // not a metric
    value,      // the values Get_Value answers for, by their names
    alarm,      // the alarm flags, by their signal names
    run_hours,  // the counters, each a family of its own
    starts,
    energy,
};

struct MetricFamily {
    Metric metric;
    const char* name;   // Prometheus's metric name
    const char* type;   // "gauge" or "counter"
    const char* label;  // the label naming the row's key; "" for a family of one row
    const char* help;
};

// In the order /metrics writes them. The names are what scrapers read: never changed.
// clang-format off
inline constexpr MetricFamily kMetricFamilies[] = {
    // family           name                       type       label     help
    {Metric::value,     "vorlan_value",            "gauge",   "name",   "The values the driver answers Get_Value for."},
    {Metric::alarm,     "vorlan_alarm",            "gauge",   "signal", "Alarm flags of the latest snapshot, 1 when set."},
    {Metric::run_hours, "vorlan_run_hours_total",  "counter", "",       "The controller's running hours."},
    {Metric::starts,    "vorlan_starts_total",     "counter", "",       "The starts the controller has counted."},
    {Metric::energy,    "vorlan_energy_kwh_total", "counter", "",       "The energy the controller has counted, in kWh."},
};
// clang-format on

struct FieldFacts {
    std::size_t offset;  // the member's, as kSnapshotMembers gives it
    // For topic segments and entity ids: the record field's own name (a
    // counter's without _hi/_lo). Stable: consumers subscribe to these, so a
    // slug is never changed.
    const char* slug;
    FieldKind kind;
    const char* unit;  // as the snapshot shows the value (tenths divided); "" for none
    HaEntity ha;
    const char* device_class;  // Home Assistant's; "" for none
    const char* state_class;   // Home Assistant's; "" for none
    FieldMark mark;
    Metric metric = Metric::none;
};

// clang-format off
#define VORLAN_AT(field) VORLAN_FIELD(field), #field
#define VORLAN_COUNTER_AT(name) VORLAN_FIELD(name##_hi), #name

inline constexpr FieldFacts kFieldFacts[] = {
    // member                               kind                    unit   Home Assistant: entity, device class, state class       mark, metric
    {VORLAN_AT(common_alarm),               FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(common_warning),             FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(common_shutdown),            FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(battery_under_voltage),      FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(battery_over_voltage),       FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(fuel_level_low),             FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(mains_on_load),              FieldKind::status,      "",    HaEntity::binary_sensor, "power",        "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_on_load),                FieldKind::status,      "",    HaEntity::binary_sensor, "power",        "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_current_shutdown),  FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(input_shutdown),             FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_freq_shutdown),     FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_under_freq_shutdown),    FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_voltage_shutdown),  FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_under_voltage_shutdown), FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(start_failure),              FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(low_oil_pressure_shutdown),  FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(high_temp_shutdown),         FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(low_level_shutdown),         FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    // The controller calls it a warning: the stop is retried.
    {VORLAN_AT(stop_failure),               FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_current_warning),   FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(manual_mode),                FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::none},
    {VORLAN_AT(auto_mode),                  FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::none},
    {VORLAN_AT(stop_mode),                  FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::none},
    {VORLAN_AT(test_mode),                  FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::none},
    {VORLAN_AT(genset_running),             FieldKind::status,      "",    HaEntity::binary_sensor, "running",      "",              FieldMark::none},
    {VORLAN_AT(oil_pressure_input),         FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(programmable_input),         FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(remote_start_input),         FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(start_relay_output),         FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(fuel_relay_output),          FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(programmable_output_1),      FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(programmable_output_2),      FieldKind::status,      "",    HaEntity::binary_sensor, "",             "",              FieldMark::diagnostic},
    {VORLAN_AT(mains_failure),              FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::headline},
    {VORLAN_AT(mains_normal),               FieldKind::status,      "",    HaEntity::binary_sensor, "power",        "",              FieldMark::none},
    {VORLAN_AT(mains_over_voltage),         FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none},
    {VORLAN_AT(mains_under_voltage),        FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none},
    {VORLAN_AT(no_mains),                   FieldKind::fault,       "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::headline},
    {VORLAN_AT(mains_phase_loss),           FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none},
    {VORLAN_AT(gen_normal),                 FieldKind::status,      "",    HaEntity::binary_sensor, "power",        "",              FieldMark::none},
    {VORLAN_AT(gen_over_voltage),           FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_under_voltage),          FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_freq),              FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_under_freq),             FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(gen_over_current),           FieldKind::warning,     "",    HaEntity::binary_sensor, "problem",      "",              FieldMark::none, Metric::alarm},
    {VORLAN_AT(mains_ua),                   FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_ub),                   FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_uc),                   FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_uab),                  FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_ubc),                  FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_uca),                  FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(mains_freq),                 FieldKind::measurement, "Hz",  HaEntity::sensor,        "frequency",    "measurement",   FieldMark::none},
    {VORLAN_AT(gen_ua),                     FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_ub),                     FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_uc),                     FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_uab),                    FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_ubc),                    FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_uca),                    FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(gen_freq),                   FieldKind::measurement, "Hz",  HaEntity::sensor,        "frequency",    "measurement",   FieldMark::none},
    {VORLAN_AT(current_ia),                 FieldKind::measurement, "A",   HaEntity::sensor,        "current",      "measurement",   FieldMark::none},
    {VORLAN_AT(current_ib),                 FieldKind::measurement, "A",   HaEntity::sensor,        "current",      "measurement",   FieldMark::none},
    {VORLAN_AT(current_ic),                 FieldKind::measurement, "A",   HaEntity::sensor,        "current",      "measurement",   FieldMark::none},
    // The converted values are in whatever the controller is set up to
    // convert to, so they carry no unit of their own.
    {VORLAN_AT(temp_sensor_value),          FieldKind::measurement, "",    HaEntity::sensor,        "",             "measurement",   FieldMark::none},
    {VORLAN_AT(temp_sensor_resistance),     FieldKind::measurement, "Ω",   HaEntity::sensor,        "",             "measurement",   FieldMark::diagnostic},
    {VORLAN_AT(level_sensor_value),         FieldKind::measurement, "",    HaEntity::sensor,        "",             "measurement",   FieldMark::none},
    {VORLAN_AT(level_sensor_resistance),    FieldKind::measurement, "Ω",   HaEntity::sensor,        "",             "measurement",   FieldMark::diagnostic},
    // Home Assistant has no device class for a rotational speed.
    {VORLAN_AT(engine_speed),               FieldKind::measurement, "rpm", HaEntity::sensor,        "",             "measurement",   FieldMark::none},
    {VORLAN_AT(battery_voltage),            FieldKind::measurement, "V",   HaEntity::sensor,        "voltage",      "measurement",   FieldMark::none},
    {VORLAN_AT(active_power),               FieldKind::measurement, "kW",  HaEntity::sensor,        "power",        "measurement",   FieldMark::none},
    // A share of the rated output, not a power factor.
    {VORLAN_AT(load_percent),               FieldKind::measurement, "%",   HaEntity::sensor,        "",             "measurement",   FieldMark::none},
    {VORLAN_AT(controller_state),           FieldKind::state,       "",    HaEntity::enumeration,   "enum",         "",              FieldMark::none},
    {VORLAN_AT(auto_run_state),             FieldKind::state,       "",    HaEntity::enumeration,   "enum",         "",              FieldMark::none},
    {VORLAN_AT(ats_state),                  FieldKind::state,       "",    HaEntity::enumeration,   "enum",         "",              FieldMark::none},
    // A code of the keys pressed, with no texts to show it by.
    {VORLAN_AT(key_state),                  FieldKind::state,       "",    HaEntity::none,          "",             "",              FieldMark::none},
    {VORLAN_AT(mains_state),                FieldKind::state,       "",    HaEntity::enumeration,   "enum",         "",              FieldMark::none},
    {VORLAN_COUNTER_AT(run_hours),          FieldKind::counter,     "h",   HaEntity::sensor,        "duration",     "total_increasing", FieldMark::none, Metric::run_hours},
    // The minutes and seconds of the running time, under the hours.
    {VORLAN_AT(run_minutes),                FieldKind::counter,     "min", HaEntity::none,          "",             "",              FieldMark::none},
    {VORLAN_AT(run_seconds),                FieldKind::counter,     "s",   HaEntity::none,          "",             "",              FieldMark::none},
    {VORLAN_COUNTER_AT(start_count),        FieldKind::counter,     "",    HaEntity::sensor,        "",             "total_increasing", FieldMark::none, Metric::starts},
    {VORLAN_COUNTER_AT(energy),             FieldKind::counter,     "kWh", HaEntity::sensor,        "energy",       "total_increasing", FieldMark::none, Metric::energy},
    {VORLAN_AT(update_time),                FieldKind::stamp,       "",    HaEntity::none,          "",             "",              FieldMark::none},
};

// The values Get_Value answers for, in the driver's order (kQueryNames): the
// member each is, under the name Get_Value knows it by. Its unit, kind and
// outside names are the member's; it is written as Get_Value's rule says
// (tenths or whole), which must be the member's own.
struct QueryFacts {
    std::size_t offset;  // the member's
    Metric metric;
};

inline constexpr QueryFacts kQueryFacts[] = {
    {VORLAN_FIELD(gen_ua),          Metric::value},
    {VORLAN_FIELD(gen_ub),          Metric::value},
    {VORLAN_FIELD(gen_uc),          Metric::value},
    {VORLAN_FIELD(gen_uab),         Metric::value},
    {VORLAN_FIELD(gen_ubc),         Metric::value},
    {VORLAN_FIELD(gen_uca),         Metric::value},
    {VORLAN_FIELD(gen_freq),        Metric::value},
    {VORLAN_FIELD(battery_voltage), Metric::value},
};

#undef VORLAN_AT
#undef VORLAN_COUNTER_AT
// clang-format on

// The facts of the member at `offset`; null for an offset that starts none.
constexpr const FieldFacts* facts_at(std::size_t offset) {
    for (const FieldFacts& f : kFieldFacts)
        if (f.offset == offset) return &f;
    return nullptr;
}

// The facts of the member with this snapshot key; null for a key of none.
constexpr const FieldFacts* facts_of(std::string_view key) {
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
        if (key == kSnapshotMembers[i].key) return &kFieldFacts[i];
    return nullptr;
}

// How the value Get_Value answers for under `name` is written; whole for a name it has not.
constexpr Presentation query_presentation(std::string_view name) {
    for (const QueryName& query : kQueryNames)
        if (query.name == name) return query.tenths ? Presentation::tenths : Presentation::whole;
    return Presentation::whole;
}

// The slug of the member at `offset`; null for an offset that starts none.
constexpr const char* slug_of(std::size_t offset) {
    const FieldFacts* f = facts_at(offset);
    return f ? f->slug : nullptr;
}

// The unit of the member with this snapshot key; "" for one without, or no member.
constexpr std::string_view unit_of(std::string_view key) {
    const FieldFacts* f = facts_of(key);
    return f ? std::string_view(f->unit) : std::string_view();
}

// A fault or a warning: what a person watching the genset must be told of.
constexpr bool is_alert(FieldKind kind) {
    return kind == FieldKind::fault || kind == FieldKind::warning;
}

// The kind's name, as the tools' data carries it ("fault").
constexpr const char* kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::fault:
            return "fault";
        case FieldKind::warning:
            return "warning";
        case FieldKind::status:
            return "status";
        case FieldKind::measurement:
            return "measurement";
        case FieldKind::state:
            return "state";
        case FieldKind::counter:
            return "counter";
        case FieldKind::stamp:
            return "stamp";
    }
    return "";
}

// A number member's value as the tools hold it: a flag's or number's raw
// byte or word, a word of tenths, a counter's two words joined into the
// signed 32-bit total the snapshot shows. A text member's is its raw value.
inline value_text::Number member_number(const Vorlan_Data_t& record, const SnapshotMember& member) {
    switch (member.rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
            return {record_byte(record, member.offset), false};
        case SnapshotRule::number:
            return {member.width == 1 ? record_byte(record, member.offset)
                                      : record_word(record, member.offset),
                    false};
        case SnapshotRule::tenths:
            return {record_word(record, member.offset), true};
        case SnapshotRule::counter:
            return {static_cast<std::int32_t>(record_counter(record, member.offset)), false};
        case SnapshotRule::enumeration:
            return {record_word(record, member.offset), false};
        case SnapshotRule::update_time:
            break;
    }
    return {};
}

namespace field_facts_checks {

constexpr bool empty(const char* text) { return *text == '\0'; }

constexpr bool follow_the_snapshot() {
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i)
        if (kFieldFacts[i].offset != kSnapshotMembers[i].offset) return false;
    return true;
}

constexpr bool slugs_lower_ascii() {
    for (const FieldFacts& f : kFieldFacts)
        for (const char* c = f.slug; *c; ++c)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

// The kind fits the member's rule, and Home Assistant is told of it in a way
// that fits the kind: flags as binary sensors (faults and warnings as
// problems, nothing else as one), numbers as sensors with a state class,
// enumerations with their texts as options, the time stamp not at all.
constexpr bool kinds_fit_members() {
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i) {
        const FieldFacts& f = kFieldFacts[i];
        const SnapshotMember& m = kSnapshotMembers[i];
        const bool flag = m.width == 1;
        const bool problem = std::string_view(f.device_class) == "problem";
        switch (f.kind) {
            case FieldKind::fault:
            case FieldKind::warning:
                if (!flag || f.ha != HaEntity::binary_sensor || !problem) return false;
                break;
            case FieldKind::status:
                if (!flag || f.ha != HaEntity::binary_sensor || problem) return false;
                break;
            case FieldKind::measurement:
                if (m.rule != SnapshotRule::number && m.rule != SnapshotRule::tenths) return false;
                if (f.ha != HaEntity::sensor && f.ha != HaEntity::none) return false;
                break;
            case FieldKind::counter:
                if (m.rule != SnapshotRule::counter && m.rule != SnapshotRule::number) return false;
                if (f.ha != HaEntity::sensor && f.ha != HaEntity::none) return false;
                break;
            case FieldKind::state:
                if (f.ha == HaEntity::enumeration ? m.rule != SnapshotRule::enumeration
                                                  : f.ha != HaEntity::none)
                    return false;
                break;
            case FieldKind::stamp:
                if (m.rule != SnapshotRule::update_time || f.ha != HaEntity::none) return false;
                break;
        }
        if (f.ha == HaEntity::sensor && empty(f.state_class)) return false;
        if (f.ha != HaEntity::sensor && !empty(f.state_class)) return false;
        if (f.ha == HaEntity::none && !empty(f.device_class)) return false;
        if ((f.ha == HaEntity::enumeration) != (std::string_view(f.device_class) == "enum"))
            return false;
        // A device class measures in a unit; a flag or a state has none.
        if (f.ha == HaEntity::sensor && !empty(f.device_class) && empty(f.unit)) return false;
        if (f.ha != HaEntity::sensor && f.ha != HaEntity::none && !empty(f.unit)) return false;
        if (f.mark == FieldMark::headline && !is_alert(f.kind)) return false;
    }
    return true;
}

// Each family has its rows and writes them as it can: an alarm flag is on or
// off, a value of its own family is a number; a family of one row has one.
constexpr bool metrics_fit_members() {
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i) {
        const Metric metric = kFieldFacts[i].metric;
        const SnapshotRule rule = kSnapshotMembers[i].rule;
        if ((metric == Metric::alarm) != (rule == SnapshotRule::alarm)) return false;
        if (metric == Metric::value) return false;  // the query rows' family
        if (metric != Metric::none && metric != Metric::alarm && rule != SnapshotRule::counter)
            return false;
    }
    for (const MetricFamily& family : kMetricFamilies) {
        std::size_t rows = 0;
        for (const FieldFacts& f : kFieldFacts) rows += f.metric == family.metric;
        for (const QueryFacts& q : kQueryFacts) rows += q.metric == family.metric;
        if (rows == 0 || (rows > 1) != !empty(family.label)) return false;
        if (family.metric == Metric::none) return false;
    }
    return true;
}

// The query rows follow the driver's names, each a member that Get_Value
// writes as the member is written.
constexpr bool queries_follow_the_driver() {
    if (std::size(kQueryFacts) != std::size(kQueryNames)) return false;
    for (std::size_t i = 0; i < std::size(kQueryFacts); ++i) {
        if (kQueryFacts[i].offset != kQueryNames[i].offset) return false;
        const FieldFacts* facts = facts_at(kQueryFacts[i].offset);
        if (facts == nullptr || facts->kind != FieldKind::measurement) return false;
        std::size_t member = 0;
        while (kSnapshotMembers[member].offset != kQueryFacts[i].offset) ++member;
        if (presentation_of(kSnapshotMembers[member].rule) !=
            query_presentation(kQueryNames[i].name))
            return false;
    }
    return true;
}

constexpr std::size_t count_of(FieldMark mark) {
    std::size_t n = 0;
    for (const FieldFacts& f : kFieldFacts) n += f.mark == mark;
    return n;
}

static_assert(std::size(kFieldFacts) == std::size(kSnapshotMembers));
static_assert(follow_the_snapshot());
static_assert(slugs_lower_ascii());
static_assert(unique_by(kFieldFacts, [](const FieldFacts& f) { return std::string_view(f.slug); }),
              "one member per slug");
static_assert(kinds_fit_members());
static_assert(metrics_fit_members());
static_assert(queries_follow_the_driver());
static_assert(unique_by(kMetricFamilies,
                        [](const MetricFamily& f) { return std::string_view(f.name); }),
              "one family per name");
static_assert(count_of(FieldMark::headline) == 2, "mains failure and no mains");
static_assert(facts_at(VORLAN_FIELD(mains_failure))->mark == FieldMark::headline);
static_assert(facts_at(VORLAN_FIELD(no_mains))->mark == FieldMark::headline);

}  // namespace field_facts_checks
