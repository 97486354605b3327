#pragma once

#include <cstddef>
#include <iterator>

#include "tools/mqtt/FieldSlugs.h"
#include "vorlan/poll_plan.h"
#include "vorlan/query_names.h"
#include "vorlan/snapshot_members.h"

// What the publisher adds to the driver's tables: the unit and Home
// Assistant device class of each value that Get_Value serves, and which
// enumerated registers get a state topic. Names, texts and scaling stay in
// the driver's tables.

struct ValueClass {
    std::size_t offset;  // as kQueryNames gives it
    const char* unit;
    const char* device_class;
};

inline constexpr ValueClass kValueClasses[] = {
    {VORLAN_FIELD(gen_ua), "V", "voltage"},      {VORLAN_FIELD(gen_ub), "V", "voltage"},
    {VORLAN_FIELD(gen_uc), "V", "voltage"},      {VORLAN_FIELD(gen_uab), "V", "voltage"},
    {VORLAN_FIELD(gen_ubc), "V", "voltage"},     {VORLAN_FIELD(gen_uca), "V", "voltage"},
    {VORLAN_FIELD(gen_freq), "Hz", "frequency"}, {VORLAN_FIELD(battery_voltage), "V", "voltage"},
};

inline constexpr std::size_t kStateFields[] = {
    VORLAN_FIELD(controller_state),
    VORLAN_FIELD(ats_state),
};

// The snapshot member at `offset`; null for an offset that starts none.
constexpr const SnapshotMember* member_at(std::size_t offset) {
    for (const SnapshotMember& m : kSnapshotMembers)
        if (m.offset == offset) return &m;
    return nullptr;
}

constexpr const ValueClass* value_class_of(std::size_t offset) {
    for (const ValueClass& v : kValueClasses)
        if (v.offset == offset) return &v;
    return nullptr;
}

namespace published_field_checks {

constexpr bool every_query_value_has_a_class() {
    for (const QueryName& q : kQueryNames)
        if (!value_class_of(q.offset) || !member_at(q.offset)) return false;
    return true;
}

constexpr bool states_are_enumerations() {
    for (const std::size_t offset : kStateFields) {
        const SnapshotMember* m = member_at(offset);
        if (!m || m->rule != SnapshotRule::enumeration) return false;
    }
    return true;
}

static_assert(std::size(kValueClasses) == std::size(kQueryNames));
static_assert(every_query_value_has_a_class());
static_assert(states_are_enumerations());

}  // namespace published_field_checks
