#include "tools/mqtt/StateMessages.h"

#include <json/value.h>

#include "tools/mqtt/FieldSlugs.h"
#include "tools/mqtt/JsonText.h"
#include "tools/mqtt/PublishedFields.h"
#include "vorlan/record_fields.h"

namespace {

TopicMessage value_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const QueryName& query) {
    Json::Value payload(Json::objectValue);
    payload["name"] = std::string(query.name);
    const std::uint16_t raw = record_word(record, query.offset);
    // raw / 10 in double is the decimal the driver's single-precision tenths
    // stand for: 499 gives 49.9 here and 49.9f from Get_Value.
    if (query.tenths)
        payload["value"] = static_cast<double>(raw) / 10.0;
    else
        payload["value"] = raw;
    return {layout.value(slug_of(query.offset)), json_text(payload)};
}

TopicMessage alarm_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const SnapshotMember& member) {
    const bool active = record_byte(record, member.offset) != 0;
    Json::Value payload(Json::objectValue);
    payload["name"] = member.key;
    payload["active"] = active;
    payload["text"] = active ? snapshot_text::alarm_on : snapshot_text::alarm_off;
    return {layout.alarm(slug_of(member.offset)), json_text(payload)};
}

TopicMessage state_message(const TopicLayout& layout, const Vorlan_Data_t& record,
                           const SnapshotMember& member) {
    const std::uint16_t value = record_word(record, member.offset);
    Json::Value payload(Json::objectValue);
    payload["name"] = member.key;
    payload["value"] = value;
    payload["text"] = member.texts->text(value);
    return {layout.state(slug_of(member.offset)), json_text(payload)};
}

}  // namespace

std::vector<TopicMessage> record_state(const TopicLayout& layout, const Vorlan_Data_t& record) {
    std::vector<TopicMessage> messages;
    for (const QueryName& query : kQueryNames)
        messages.push_back(value_message(layout, record, query));
    for (const SnapshotMember& member : kSnapshotMembers)
        if (member.rule == SnapshotRule::alarm)
            messages.push_back(alarm_message(layout, record, member));
    for (const std::size_t offset : kStateFields)
        messages.push_back(state_message(layout, record, *member_at(offset)));
    return messages;
}

TopicMessage line_state(const TopicLayout& layout, bool lost, std::optional<int> quality) {
    Json::Value payload(Json::objectValue);
    payload["state"] = lost ? "lost" : "ok";
    payload["quality"] = quality ? Json::Value(*quality) : Json::Value();
    return {layout.line(), json_text(payload)};
}
