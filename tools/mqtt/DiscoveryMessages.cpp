#include "tools/mqtt/DiscoveryMessages.h"

#include <json/value.h>

#include <cctype>
#include <string_view>

#include "tools/facts/FieldFacts.h"
#include "tools/mqtt/JsonText.h"

namespace {

// An entity id takes lower-case letters, digits and _ only.
std::string entity_slug(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    return text;
}

class Configs {
public:
    Configs(const TopicLayout& layout, const DiscoveryDevice& device)
        : layout_(layout), expire_after_(device.expire_after), host_status_(device.host_status) {
        device_["identifiers"].append(layout.node());
        device_["name"] = device.name;
        device_["manufacturer"] = "Vorlan";
        device_["model"] = "Vorlan";
        if (!device.sw_version.empty()) device_["sw_version"] = device.sw_version;
        if (!device.configuration_url.empty())
            device_["configuration_url"] = device.configuration_url;
        if (!device.via_device.empty()) device_["via_device"] = device.via_device;
        origin_["name"] = "vorlan-host";
        if (!device.sw_version.empty()) origin_["sw_version"] = device.sw_version;
    }

    // An entity of `component` reading `state_topic` through `value_template`.
    Json::Value entity(const char* component, const std::string& name, const std::string& object,
                       const std::string& state_topic, const char* value_template,
                       bool available_with_status = true) const {
        Json::Value config(Json::objectValue);
        config["name"] = name;
        config["unique_id"] = layout_.node() + "_" + object;
        config["default_entity_id"] =
            std::string(component) + "." + entity_slug(layout_.node() + "_" + object);
        config["state_topic"] = state_topic;
        config["value_template"] = value_template;
        if (!host_status_.empty()) {
            // Available while the host is and, but for the line's connection,
            // while this controller's line is not lost.
            config["availability"].append(availability(host_status_));
            if (available_with_status)
                config["availability"].append(availability(layout_.status()));
            config["availability_mode"] = "all";
        } else if (available_with_status) {
            config["availability_topic"] = layout_.status();
            config["payload_available"] = "online";
            config["payload_not_available"] = "offline";
        }
        config["device"] = device_;
        config["origin"] = origin_;
        return config;
    }

    // An entity of one snapshot member, with the member's facts.
    Json::Value member(const char* component, const SnapshotMember& member, const FieldFacts& facts,
                       const std::string& state_topic, const char* value_template) const {
        Json::Value config = entity(component, member.key, facts.slug, state_topic, value_template);
        if (*facts.unit) config["unit_of_measurement"] = facts.unit;
        if (*facts.device_class) config["device_class"] = facts.device_class;
        if (*facts.state_class) config["state_class"] = facts.state_class;
        if (facts.mark == FieldMark::diagnostic) config["entity_category"] = "diagnostic";
        if (expire_after_.count() > 0)
            config["expire_after"] = static_cast<Json::Int64>(expire_after_.count());
        return config;
    }

    void add(const char* component, const std::string& object, const Json::Value& config) {
        messages_.push_back({layout_.discovery(component, object), json_text(config)});
    }

    std::vector<TopicMessage> take() { return std::move(messages_); }

private:
    static Json::Value availability(const std::string& topic) {
        Json::Value entry(Json::objectValue);
        entry["topic"] = topic;
        entry["payload_available"] = "online";
        entry["payload_not_available"] = "offline";
        return entry;
    }

    const TopicLayout& layout_;
    std::chrono::seconds expire_after_;
    std::string host_status_;
    Json::Value device_{Json::objectValue};
    Json::Value origin_{Json::objectValue};
    std::vector<TopicMessage> messages_;
};

// Every text the member's state can show, the one for a value outside its
// table included, so that Home Assistant takes each of them.
Json::Value options_of(const EnumTexts& texts) {
    Json::Value options(Json::arrayValue);
    for (std::size_t i = 0; i < texts.count; ++i)
        if (texts.texts[i]) options.append(texts.texts[i]);
    options.append(snapshot_text::invalid);
    return options;
}

void add_members(Configs& configs, const TopicLayout& layout) {
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
        const SnapshotMember& member = kSnapshotMembers[i];
        const FieldFacts& facts = kFieldFacts[i];
        switch (facts.ha) {
            case HaEntity::sensor:
                configs.add("sensor", facts.slug,
                            configs.member("sensor", member, facts, layout.value(facts.slug),
                                           "{{ value_json.value }}"));
                break;
            case HaEntity::binary_sensor: {
                const std::string topic = member.rule == SnapshotRule::alarm
                                              ? layout.alarm(facts.slug)
                                              : layout.flag(facts.slug);
                Json::Value config = configs.member("binary_sensor", member, facts, topic,
                                                    "{{ 'ON' if value_json.active else 'OFF' }}");
                config["payload_on"] = "ON";
                config["payload_off"] = "OFF";
                configs.add("binary_sensor", facts.slug, config);
                break;
            }
            case HaEntity::enumeration: {
                Json::Value config = configs.member(
                    "sensor", member, facts, layout.state(facts.slug), "{{ value_json.text }}");
                config["options"] = options_of(*member.texts);
                configs.add("sensor", facts.slug, config);
                break;
            }
            case HaEntity::none:
                break;
        }
    }
}

// What the host itself publishes besides the genset's values: its
// statistics (P/statistics) and the genset's duties (P/duty), as their JSON
// names them. Each group is announced when it is published.
enum class HostTopic { statistics, service, exercise };

struct HostEntity {
    HostTopic topic;
    const char* component;
    const char* object;
    const char* name;
    const char* value_template;
    const char* unit;
    const char* device_class;
    const char* state_class;
    bool diagnostic;
};

// clang-format off
constexpr HostEntity kHostEntities[] = {
    {HostTopic::statistics, "sensor", "rounds_completed", "Rounds completed",
     "{{ value_json.rounds.completed }}", "", "", "total_increasing", true},
    {HostTopic::statistics, "sensor", "rounds_broken", "Rounds broken",
     "{{ value_json.rounds.broken }}", "", "", "total_increasing", true},
    {HostTopic::statistics, "sensor", "round_time", "Round time",
     "{{ value_json.rounds.durationMs.median if value_json.rounds.durationMs else None }}",
     "ms", "duration", "measurement", true},
    {HostTopic::service, "sensor", "service_left", "Service due in",
     "{{ value_json.service.leftHours }}", "h", "duration", "measurement", false},
    {HostTopic::service, "sensor", "service_days_left", "Service due in days",
     "{{ value_json.service.daysLeft if value_json.service.daysLeft is defined else None }}",
     "d", "duration", "measurement", false},
    {HostTopic::service, "binary_sensor", "service_due", "Service due",
     "{{ 'ON' if value_json.service.due else 'OFF' }}", "", "problem", "", false},
    {HostTopic::service, "sensor", "last_service", "Last service",
     "{{ value_json.service.last.time if value_json.service.last is defined else None }}",
     "", "timestamp", "", false},
    {HostTopic::exercise, "sensor", "next_exercise", "Next exercise",
     "{{ value_json.exercise.nextDue }}", "", "timestamp", "", false},
    {HostTopic::exercise, "sensor", "last_exercise", "Last exercise",
     "{{ value_json.exercise.lastRun.time if value_json.exercise.lastRun is defined else None }}",
     "", "timestamp", "", false},
    {HostTopic::exercise, "sensor", "last_exercise_load", "Last exercise load",
     "{{ value_json.exercise.lastRun.load_mean_kw if value_json.exercise.lastRun is defined else None }}",
     "kW", "power", "measurement", false},
    {HostTopic::exercise, "binary_sensor", "exercise_running", "Exercise run",
     "{{ 'ON' if value_json.exercise.running else 'OFF' }}", "", "running", "", false},
};
// clang-format on

bool announced(HostTopic topic, const DiscoveryDevice& device) {
    switch (topic) {
        case HostTopic::statistics:
            return device.statistics;
        case HostTopic::service:
            return device.service;
        case HostTopic::exercise:
            return device.exercise;
    }
    return false;
}

std::string topic_of(HostTopic topic, const TopicLayout& layout) {
    switch (topic) {
        case HostTopic::statistics:
            return layout.statistics();
        case HostTopic::service:
        case HostTopic::exercise:
            return layout.duty();
    }
    return {};
}

void add_host_entities(Configs& configs, const TopicLayout& layout, const DiscoveryDevice& device) {
    for (const HostEntity& row : kHostEntities) {
        if (!announced(row.topic, device)) continue;
        Json::Value config = configs.entity(row.component, row.name, row.object,
                                            topic_of(row.topic, layout), row.value_template);
        if (*row.unit) config["unit_of_measurement"] = row.unit;
        if (*row.device_class) config["device_class"] = row.device_class;
        if (*row.state_class) config["state_class"] = row.state_class;
        if (row.diagnostic) config["entity_category"] = "diagnostic";
        if (std::string_view(row.component) == "binary_sensor") {
            config["payload_on"] = "ON";
            config["payload_off"] = "OFF";
        }
        configs.add(row.component, row.object, config);
    }
}

}  // namespace

std::vector<TopicMessage> discovery_messages(const TopicLayout& layout,
                                             const DiscoveryDevice& device) {
    Configs configs(layout, device);
    add_members(configs, layout);

    Json::Value quality = configs.entity("sensor", "Line quality", "line_quality", layout.line(),
                                         "{{ value_json.quality }}");
    quality["unit_of_measurement"] = "%";
    quality["state_class"] = "measurement";
    quality["entity_category"] = "diagnostic";
    configs.add("sensor", "line_quality", quality);

    Json::Value line = configs.entity("binary_sensor", "Line", "line", layout.line(),
                                      "{{ 'ON' if value_json.state == 'ok' else 'OFF' }}", false);
    line["payload_on"] = "ON";
    line["payload_off"] = "OFF";
    line["device_class"] = "connectivity";
    line["entity_category"] = "diagnostic";
    configs.add("binary_sensor", "line", line);

    add_host_entities(configs, layout, device);
    return configs.take();
}

std::vector<TopicMessage> host_discovery_messages(const TopicLayout& layout,
                                                  const DiscoveryDevice& device) {
    Configs configs(layout, device);
    Json::Value host = configs.entity("binary_sensor", "Host", "host", layout.status(),
                                      "{{ 'ON' if value == 'online' else 'OFF' }}", false);
    host["payload_on"] = "ON";
    host["payload_off"] = "OFF";
    host["device_class"] = "connectivity";
    host["entity_category"] = "diagnostic";
    configs.add("binary_sensor", "host", host);
    DiscoveryDevice statistics_only;
    statistics_only.statistics = device.statistics;
    add_host_entities(configs, layout, statistics_only);
    return configs.take();
}
