#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "vorlan/poll_plan.h"
#include "vorlan/snapshot_members.h"

// An ASCII name for each member of the snapshot, for topic segments and
// object ids: the record field's own name (a counter's without _hi/_lo).
// Written in the snapshot's order, and checked against it, so that a member
// added there without a name here does not build. Stable: consumers
// subscribe to these, so a name is never changed.
struct FieldSlug {
    std::size_t offset;  // the member's, as kSnapshotMembers gives it
    const char* slug;
};

#define VORLAN_SLUG(field) \
    { VORLAN_FIELD(field), #field }
#define VORLAN_COUNTER_SLUG(name) \
    { VORLAN_FIELD(name##_hi), #name }

inline constexpr FieldSlug kFieldSlugs[] = {
    VORLAN_SLUG(common_alarm),
    VORLAN_SLUG(common_warning),
    VORLAN_SLUG(common_shutdown),
    VORLAN_SLUG(battery_under_voltage),
    VORLAN_SLUG(battery_over_voltage),
    VORLAN_SLUG(fuel_level_low),
    VORLAN_SLUG(mains_on_load),
    VORLAN_SLUG(gen_on_load),
    VORLAN_SLUG(gen_over_current_shutdown),
    VORLAN_SLUG(input_shutdown),
    VORLAN_SLUG(gen_over_freq_shutdown),
    VORLAN_SLUG(gen_under_freq_shutdown),
    VORLAN_SLUG(gen_over_voltage_shutdown),
    VORLAN_SLUG(gen_under_voltage_shutdown),
    VORLAN_SLUG(start_failure),
    VORLAN_SLUG(low_oil_pressure_shutdown),
    VORLAN_SLUG(high_temp_shutdown),
    VORLAN_SLUG(low_level_shutdown),
    VORLAN_SLUG(stop_failure),
    VORLAN_SLUG(gen_over_current_warning),
    VORLAN_SLUG(manual_mode),
    VORLAN_SLUG(auto_mode),
    VORLAN_SLUG(stop_mode),
    VORLAN_SLUG(test_mode),
    VORLAN_SLUG(genset_running),
    VORLAN_SLUG(oil_pressure_input),
    VORLAN_SLUG(programmable_input),
    VORLAN_SLUG(remote_start_input),
    VORLAN_SLUG(start_relay_output),
    VORLAN_SLUG(fuel_relay_output),
    VORLAN_SLUG(programmable_output_1),
    VORLAN_SLUG(programmable_output_2),
    VORLAN_SLUG(mains_failure),
    VORLAN_SLUG(mains_normal),
    VORLAN_SLUG(mains_over_voltage),
    VORLAN_SLUG(mains_under_voltage),
    VORLAN_SLUG(no_mains),
    VORLAN_SLUG(mains_phase_loss),
    VORLAN_SLUG(gen_normal),
    VORLAN_SLUG(gen_over_voltage),
    VORLAN_SLUG(gen_under_voltage),
    VORLAN_SLUG(gen_over_freq),
    VORLAN_SLUG(gen_under_freq),
    VORLAN_SLUG(gen_over_current),
    VORLAN_SLUG(mains_ua),
    VORLAN_SLUG(mains_ub),
    VORLAN_SLUG(mains_uc),
    VORLAN_SLUG(mains_uab),
    VORLAN_SLUG(mains_ubc),
    VORLAN_SLUG(mains_uca),
    VORLAN_SLUG(mains_freq),
    VORLAN_SLUG(gen_ua),
    VORLAN_SLUG(gen_ub),
    VORLAN_SLUG(gen_uc),
    VORLAN_SLUG(gen_uab),
    VORLAN_SLUG(gen_ubc),
    VORLAN_SLUG(gen_uca),
    VORLAN_SLUG(gen_freq),
    VORLAN_SLUG(current_ia),
    VORLAN_SLUG(current_ib),
    VORLAN_SLUG(current_ic),
    VORLAN_SLUG(temp_sensor_value),
    VORLAN_SLUG(temp_sensor_resistance),
    VORLAN_SLUG(level_sensor_value),
    VORLAN_SLUG(level_sensor_resistance),
    VORLAN_SLUG(engine_speed),
    VORLAN_SLUG(battery_voltage),
    VORLAN_SLUG(active_power),
    VORLAN_SLUG(load_percent),
    VORLAN_SLUG(controller_state),
    VORLAN_SLUG(auto_run_state),
    VORLAN_SLUG(ats_state),
    VORLAN_SLUG(key_state),
    VORLAN_SLUG(mains_state),
    VORLAN_COUNTER_SLUG(run_hours),
    VORLAN_SLUG(run_minutes),
    VORLAN_SLUG(run_seconds),
    VORLAN_COUNTER_SLUG(start_count),
    VORLAN_COUNTER_SLUG(energy),
    VORLAN_SLUG(update_time),
};

#undef VORLAN_SLUG
#undef VORLAN_COUNTER_SLUG

// The name of the member at `offset`; null for an offset that starts none.
constexpr const char* slug_of(std::size_t offset) {
    for (const FieldSlug& s : kFieldSlugs)
        if (s.offset == offset) return s.slug;
    return nullptr;
}

namespace field_slug_checks {

constexpr bool follow_the_snapshot() {
    for (std::size_t i = 0; i < std::size(kFieldSlugs); ++i)
        if (kFieldSlugs[i].offset != kSnapshotMembers[i].offset) return false;
    return true;
}

constexpr bool lower_ascii() {
    for (const FieldSlug& s : kFieldSlugs)
        for (const char* c = s.slug; *c; ++c)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

constexpr bool unique() {
    for (std::size_t i = 0; i < std::size(kFieldSlugs); ++i)
        for (std::size_t j = i + 1; j < std::size(kFieldSlugs); ++j)
            if (std::string_view(kFieldSlugs[i].slug) == kFieldSlugs[j].slug) return false;
    return true;
}

static_assert(std::size(kFieldSlugs) == std::size(kSnapshotMembers));
static_assert(follow_the_snapshot());
static_assert(lower_ascii());
static_assert(unique());

}  // namespace field_slug_checks
