#include "tools/history/ConfirmDelays.h"

#include <cmath>
#include <string_view>

#include "tools/facts/FieldFacts.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::int64_t kSettleMs = 5'000;

// The members besides the alarm flags whose changes are events.
constexpr std::size_t kEventMembers[] = {
    VORLAN_FIELD(mains_failure),
    VORLAN_FIELD(genset_running),
    VORLAN_FIELD(controller_state),
    VORLAN_FIELD(ats_state),
};

// Longest delay a configuration may give: a day, well past any sane setting.
constexpr double kMaxSeconds = 86'400;

const SnapshotMember* member_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
        if (name == kSnapshotMembers[i].key || name == kFieldFacts[i].slug)
            return &kSnapshotMembers[i];
    return nullptr;
}

std::string read_seconds(const Json::Value& value, const std::string& where, std::int64_t& ms) {
    if (value.isNull()) return {};
    if (!value.isNumeric() || value.asDouble() < 0 || value.asDouble() > kMaxSeconds)
        return where + " must be a number of seconds from 0 to " +
               std::to_string(static_cast<int>(kMaxSeconds));
    ms = std::llround(value.asDouble() * 1000);
    return {};
}

}  // namespace

ConfirmDelay default_confirm_delay(std::size_t offset) {
    const FieldFacts* facts = facts_at(offset);
    if (!facts) return {};
    if (facts->mark == FieldMark::headline) return {kSettleMs, kSettleMs};
    switch (facts->kind) {
        case FieldKind::warning:
            return {kSettleMs, kSettleMs};
        case FieldKind::fault:
        case FieldKind::status:
        case FieldKind::measurement:
        case FieldKind::state:
        case FieldKind::counter:
        case FieldKind::stamp:
            return {};
    }
    return {};
}

ConfirmDelay ConfirmDelays::of(std::size_t offset) const {
    if (const auto given = overrides.find(offset); given != overrides.end()) return given->second;
    return defaults ? default_confirm_delay(offset) : ConfirmDelay{};
}

bool is_confirmed_member(std::size_t offset) {
    for (const std::size_t event_member : kEventMembers)
        if (offset == event_member) return true;
    for (const SnapshotMember& member : kSnapshotMembers)
        if (member.offset == offset) return member.rule == SnapshotRule::alarm;
    return false;
}

std::string read_confirm_delays(const Json::Value& member, ConfirmDelays& delays) {
    if (member.isNull()) return {};
    if (!member.isObject()) return "benchHost.confirm must be an object";
    for (const std::string& name : member.getMemberNames()) {
        const std::string where = "benchHost.confirm." + name;
        const SnapshotMember* signal = member_named(name);
        if (!signal || !is_confirmed_member(signal->offset))
            return where + ": no flag or state of that name makes events";
        const Json::Value& given = member[name];
        if (!given.isObject()) return where + " must be an object with \"set\" and \"clear\"";
        for (const std::string& side : given.getMemberNames())
            if (side != "set" && side != "clear") return where + "." + side + ": not set or clear";
        ConfirmDelay delay = delays.of(signal->offset);
        if (std::string wrong = read_seconds(given["set"], where + ".set", delay.set_ms);
            !wrong.empty())
            return wrong;
        if (std::string wrong = read_seconds(given["clear"], where + ".clear", delay.clear_ms);
            !wrong.empty())
            return wrong;
        delays.overrides[signal->offset] = delay;
    }
    return {};
}
