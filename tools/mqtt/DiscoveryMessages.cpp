#include "tools/mqtt/DiscoveryMessages.h"

#include <json/value.h>

#include "tools/mqtt/FieldSlugs.h"
#include "tools/mqtt/JsonText.h"
#include "tools/mqtt/PublishedFields.h"

namespace {

class Configs {
public:
    Configs(const TopicLayout& layout, const std::string& device_name) : layout_(layout) {
        device_["identifiers"].append(layout.node());
        device_["name"] = device_name;
        device_["model"] = "Vorlan";
    }

    // A sensor or binary sensor reading `state_topic` through `value_template`.
    Json::Value entity(const char* name, const std::string& object, const std::string& state_topic,
                       const char* value_template, bool available_with_status = true) const {
        Json::Value config(Json::objectValue);
        config["name"] = name;
        config["unique_id"] = layout_.node() + "_" + object;
        config["object_id"] = layout_.node() + "_" + object;
        config["state_topic"] = state_topic;
        config["value_template"] = value_template;
        if (available_with_status) {
            config["availability_topic"] = layout_.status();
            config["payload_available"] = "online";
            config["payload_not_available"] = "offline";
        }
        config["device"] = device_;
        return config;
    }

    void add(const char* component, const std::string& object, const Json::Value& config) {
        messages_.push_back({layout_.discovery(component, object), json_text(config)});
    }

    std::vector<TopicMessage> take() { return std::move(messages_); }

private:
    const TopicLayout& layout_;
    Json::Value device_{Json::objectValue};
    std::vector<TopicMessage> messages_;
};

}  // namespace

std::vector<TopicMessage> discovery_messages(const TopicLayout& layout,
                                             const std::string& device_name) {
    Configs configs(layout, device_name);
    for (const QueryName& query : kQueryNames) {
        const std::string object = slug_of(query.offset);
        const ValueClass& value = *value_class_of(query.offset);
        Json::Value config = configs.entity(member_at(query.offset)->key, object,
                                            layout.value(object.c_str()), "{{ value_json.value }}");
        config["unit_of_measurement"] = value.unit;
        config["device_class"] = value.device_class;
        config["state_class"] = "measurement";
        configs.add("sensor", object, config);
    }
    for (const SnapshotMember& member : kSnapshotMembers) {
        if (member.rule != SnapshotRule::alarm) continue;
        const std::string object = slug_of(member.offset);
        Json::Value config = configs.entity(member.key, object, layout.alarm(object.c_str()),
                                            "{{ 'ON' if value_json.active else 'OFF' }}");
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
        config["device_class"] = "problem";
        configs.add("binary_sensor", object, config);
    }
    for (const std::size_t offset : kStateFields) {
        const std::string object = slug_of(offset);
        configs.add("sensor", object,
                    configs.entity(member_at(offset)->key, object, layout.state(object.c_str()),
                                   "{{ value_json.text }}"));
    }

    Json::Value quality =
        configs.entity("Line quality", "line_quality", layout.line(), "{{ value_json.quality }}");
    quality["unit_of_measurement"] = "%";
    quality["state_class"] = "measurement";
    quality["entity_category"] = "diagnostic";
    configs.add("sensor", "line_quality", quality);

    Json::Value line = configs.entity("Line", "line", layout.line(),
                                      "{{ 'ON' if value_json.state == 'ok' else 'OFF' }}", false);
    line["payload_on"] = "ON";
    line["payload_off"] = "OFF";
    line["device_class"] = "connectivity";
    line["entity_category"] = "diagnostic";
    configs.add("binary_sensor", "line", line);
    return configs.take();
}
