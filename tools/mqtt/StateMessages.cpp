#include "tools/mqtt/StateMessages.h"

#include <json/value.h>

#include "tools/common/ValueJson.h"
#include "tools/facts/FieldFacts.h"
#include "tools/history/DutyText.h"
#include "tools/mqtt/JsonText.h"
#include "vorlan/query_names.h"
#include "vorlan/record_fields.h"

namespace {

// The name a value goes under: Get_Value's for the values it serves, so
// that a consumer of either knows the other's; the snapshot's for the rest.
std::string value_name(const SnapshotMember& member) {
    for (const QueryName& query : kQueryNames)
        if (query.offset == member.offset) return std::string(query.name);
    return member.key;
}

TopicMessage value_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const SnapshotMember& member, const FieldFacts& facts) {
    Json::Value payload(Json::objectValue);
    payload["name"] = value_name(member);
    payload["value"] = value_json(member_number(record, member));
    return {layout.value(facts.slug), json_text(payload)};
}

TopicMessage alarm_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const SnapshotMember& member, const FieldFacts& facts) {
    const bool active = record_byte(record, member.offset) != 0;
    Json::Value payload(Json::objectValue);
    payload["name"] = member.key;
    payload["active"] = active;
    payload["text"] = active ? snapshot_text::alarm_on : snapshot_text::alarm_off;
    return {layout.alarm(facts.slug), json_text(payload)};
}

TopicMessage flag_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                          const SnapshotMember& member, const FieldFacts& facts) {
    const std::uint8_t value = record_byte(record, member.offset);
    Json::Value payload(Json::objectValue);
    payload["name"] = member.key;
    payload["active"] = value != 0;
    payload["kind"] = kind_name(facts.kind);
    payload["value"] = value;
    return {layout.flag(facts.slug), json_text(payload)};
}

TopicMessage state_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const SnapshotMember& member, const FieldFacts& facts) {
    const std::uint16_t value = record_word(record, member.offset);
    Json::Value payload(Json::objectValue);
    payload["name"] = member.key;
    payload["value"] = value;
    payload["text"] = member.texts->text(value);
    return {layout.state(facts.slug), json_text(payload)};
}

}  // namespace

std::vector<TopicMessage> record_state(const TopicLayout& layout, const Vorlan_Data_t& record) {
    std::vector<TopicMessage> values, alarms, flags, states;
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
        const SnapshotMember& member = kSnapshotMembers[i];
        const FieldFacts& facts = kFieldFacts[i];
        switch (facts.ha) {
            case HaEntity::sensor:
                values.push_back(value_message(layout, record, member, facts));
                break;
            case HaEntity::binary_sensor:
                if (member.rule == SnapshotRule::alarm)
                    alarms.push_back(alarm_message(layout, record, member, facts));
                else
                    flags.push_back(flag_message(layout, record, member, facts));
                break;
            case HaEntity::enumeration:
                states.push_back(state_message(layout, record, member, facts));
                break;
            case HaEntity::none:
                break;
        }
    }
    std::vector<TopicMessage> messages = std::move(values);
    for (auto* group : {&alarms, &flags, &states})
        for (TopicMessage& m : *group) messages.push_back(std::move(m));
    return messages;
}

TopicMessage line_state(const TopicLayout& layout, bool lost, std::optional<int> quality) {
    Json::Value payload(Json::objectValue);
    payload["state"] = lost ? "lost" : "ok";
    payload["quality"] = quality ? Json::Value(*quality) : Json::Value();
    return {layout.line(), json_text(payload)};
}

TopicMessage duty_state(const TopicLayout& layout, const DutyStatus& duty) {
    return {layout.duty(), json_text(duty_json(duty, Zone::local))};
}
