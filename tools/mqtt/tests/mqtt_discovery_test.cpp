/*
 * Checks the discovery messages for Home Assistant in two directions: against tables of accepted
 * classes and units kept here, and against the payloads that the state builders give. configs_of()
 * turns each message into component, object and parsed JSON, and state_payloads() builds a sample
 * payload per topic, so that a configuration can be followed from its state_topic and
 * value_template to a member that exists. A fully equipped device drives three of the tests, a
 * nearly bare one the last. The tests share no changing state and may run in any order.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/JsonExpect.h"
#include "tools/mqtt/DiscoveryMessages.h"
#include "tools/mqtt/StateMessages.h"
#include "tools/mqtt/TopicLayout.h"
#include "vorlan/snapshot_members.h"

namespace {

// What Home Assistant's MQTT discovery takes, written from its
// documentation (the sensor and binary sensor integrations' device classes,
// and the MQTT integration's discovery options), not from our tables.
struct SensorClass {
    // The key the test searches by. A sensor whose class has no row here fails, so a class newly
    // used by the discovery tables needs its row first.
    const char* device_class;
    std::set<std::string> units;  // "" for a value without a unit
    std::set<std::string> state_classes;
};

// Units and state classes are checked separately, so a row allows any pairing of its two sets. For
// energy, "kWh" with "total_increasing" passes and with "measurement" fails. The rows for enum and
// timestamp hold just "", which means that neither a unit nor a state class may be given.
const SensorClass kSensorClasses[] = {
    {"apparent_power", {"mVA", "VA", "kVA"}, {"measurement"}},
    {"battery", {"%"}, {"measurement"}},
    {"current", {"mA", "A"}, {"measurement"}},
    {"duration", {"d", "h", "min", "s", "ms", "µs"}, {"measurement", "total", "total_increasing"}},
    {"energy",
     {"J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal",
      "Gcal"},
     {"total", "total_increasing"}},
    {"enum", {""}, {""}},
    {"frequency", {"Hz", "kHz", "MHz", "GHz"}, {"measurement"}},
    {"power", {"mW", "W", "kW", "MW", "GW", "TW", "BTU/h"}, {"measurement"}},
    {"power_factor", {"%", ""}, {"measurement"}},
    {"reactive_power", {"mvar", "var", "kvar"}, {"measurement"}},
    {"temperature", {"°C", "°F", "K"}, {"measurement"}},
    {"timestamp", {""}, {""}},
    {"voltage", {"µV", "mV", "V", "kV", "MV"}, {"measurement"}},
};

// For a sensor without a device class, such as engine_speed, this is the one check on the state
// class in the general test, as no row of kSensorClasses applies.
const std::set<std::string> kStateClasses = {"measurement", "measurement_angle", "total",
                                             "total_increasing"};

// Kept apart from the sensor classes because names such as "battery" and "power" stand in both
// lists. The component of a configuration decides which list is asked.
const std::set<std::string> kBinaryClasses = {
    "battery",
    "battery_charging",
    "carbon_monoxide",
    "cold",
    "connectivity",
    "door",
    "garage_door",
    "gas",
    "heat",
    "light",
    "lock",
    "moisture",
    "motion",
    "moving",
    "occupancy",
    "opening",
    "plug",
    "power",
    "presence",
    "problem",
    "running",
    "safety",
    "smoke",
    "sound",
    "tamper",
    "update",
    "vibration",
    "window",
};

// The flags that tell how the genset stands rather than what is wrong, from
// the controller's documentation: Home Assistant must not call them problems.
const std::set<std::string> kStatusFlags = {
    "mains_on_load",
    "gen_on_load",
    "manual_mode",
    "auto_mode",
    "stop_mode",
    "test_mode",
    "genset_running",
    "oil_pressure_input",
    "programmable_input",
    "remote_start_input",
    "start_relay_output",
    "fuel_relay_output",
    "programmable_output_1",
    "programmable_output_2",
    "mains_normal",
    "gen_normal",
};

// Every measured quantity and counter the record holds, with the unit and
// classes each must go under.
const struct {
    // The topic level before "/config", and also the last level of the state topic: "energy" must
    // read "vorlan/7/value/energy".
    const char* object;
    // An empty string here, as in the two fields below, demands that the configuration has no such
    // member or an empty one, because text() gives "" for both.
    const char* unit;
    const char* device_class;
    const char* state_class;
} kQuantities[] = {
    {"mains_ua", "V", "voltage", "measurement"},
    {"mains_uca", "V", "voltage", "measurement"},
    {"gen_ub", "V", "voltage", "measurement"},
    {"gen_uab", "V", "voltage", "measurement"},
    {"mains_freq", "Hz", "frequency", "measurement"},
    {"gen_freq", "Hz", "frequency", "measurement"},
    {"current_ia", "A", "current", "measurement"},
    {"current_ib", "A", "current", "measurement"},
    {"current_ic", "A", "current", "measurement"},
    {"active_power", "kW", "power", "measurement"},
    {"battery_voltage", "V", "voltage", "measurement"},
    {"engine_speed", "rpm", "", "measurement"},
    {"load_percent", "%", "", "measurement"},
    {"temp_sensor_value", "", "", "measurement"},
    {"level_sensor_value", "", "", "measurement"},
    {"energy", "kWh", "energy", "total_increasing"},
    {"run_hours", "h", "duration", "total_increasing"},
    {"start_count", "", "", "total_increasing"},
};

// The slash of the base turns into an underscore in ids and discovery topics, giving "vorlan_7".
// Both spellings are written out as literals below, so a change of base here must be carried
// through the tests.
const TopicLayout kLayout("vorlan/7", "homeassistant");

// Sets every option the tests look at, so that the optional entities for statistics, service and
// exercise are among the configurations.
DiscoveryDevice full_device() {
    DiscoveryDevice device;
    device.name = "Vorlan 7";
    device.sw_version = "1.2.3 (git 0123abcd4567)";
    device.configuration_url = "http://127.0.0.1:8080/";
    // The general test expects this same 13 as a literal for the genset's topics, so the two must
    // change together.
    device.expire_after = std::chrono::seconds(13);
    device.statistics = true;
    device.service = true;
    device.exercise = true;
    return device;
}

struct Config {
    std::string component;
    std::string object;
    Json::Value json;
};

// Cuts component and object out of the topic instead of asking TopicLayout for them, so the
// topic's form is itself under test. A topic that departs from it is reported with its text.
std::vector<Config> configs_of(const DiscoveryDevice& device) {
    std::vector<Config> configs;
    for (const TopicMessage& m : discovery_messages(kLayout, device)) {
        // homeassistant/<component>/vorlan_7/<object>/config
        const std::string head = "homeassistant/";
        const std::string middle = "/vorlan_7/";
        // For "homeassistant/sensor/vorlan_7/gen_ub/config" the head is 14 characters long and the
        // middle is found at 20, so the component is the 6 characters from 14, "sensor".
        const std::size_t at = m.topic.find(middle);
        EXPECT_EQ(m.topic.rfind(head, 0), 0u) << m.topic;
        EXPECT_NE(at, std::string::npos) << m.topic;
        // The 7 is the length of "/config". A topic shorter than that would make substr() throw,
        // since the unsigned subtraction wraps.
        EXPECT_EQ(m.topic.substr(m.topic.size() - 7), "/config") << m.topic;
        // A failed EXPECT does not leave the loop, and with npos the offsets below would wrap and
        // cut out nonsense.
        if (at == std::string::npos) continue;
        // In the example above, of 43 characters, the object starts at 20 + 10 = 30 and is 43 - 7
        // - 20 - 10 = 6 long: "gen_ub".
        configs.push_back(
            {m.topic.substr(head.size(), at - head.size()),
             m.topic.substr(at + middle.size(), m.topic.size() - 7 - at - middle.size()),
             json_of(m.payload)});
    }
    return configs;
}

// Makes a missing member and an empty one look the same. Where the difference matters, the tests
// ask isMember() themselves.
std::string text(const Json::Value& config, const char* key) {
    return config.isMember(key) ? config[key].asString() : "";
}

// The payloads a record gives, by topic, and the line's.
std::map<std::string, Json::Value> state_payloads(const Vorlan_Data_t& record) {
    // Covers the record's topics, the line and the duties, but not the statistics, which the
    // caller has to skip. The record alone varies; line and duty get fixed values.
    std::map<std::string, Json::Value> out;
    for (const TopicMessage& m : record_state(kLayout, record)) out[m.topic] = json_of(m.payload);
    out[kLayout.line()] = json_of(line_state(kLayout, false, 100).payload);
    // The duties with every member they can have: a service on record with
    // days planned, an exercise run seen.
    DutyStatus duty;
    // Optional parts must be filled in here, since a template such as "service.last.time" can be
    // followed only if its parents are objects in the payload.
    duty.service = ServiceStatus{ServiceState::due_soon, 3600, 4, 900'000,
                                 ServiceRecord{1, 1'700'000'000'000, 0, "oil"}};
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = 1'700'000'000'000;
    run.load_mean_kw = 40;
    duty.exercise = ExerciseStatus{1'700'600'000'000, run, false};
    out[kLayout.duty()] = json_of(duty_state(kLayout, duty).payload);
    return out;
}

TEST(Discovery, EveryConfigurationIsOneHomeAssistantTakes) {
    const DiscoveryDevice device = full_device();
    const std::vector<Config> configs = configs_of(device);
    // Without this, an empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(configs.empty());
    const std::map<std::string, Json::Value> payloads = state_payloads(Vorlan_Data_t{});
    // Filled across the whole loop: insert() reports false for an id already there, which shows a
    // clash between any two configurations, even of different components.
    std::set<std::string> unique_ids, entity_ids;
    for (const Config& c : configs) {
        SCOPED_TRACE(c.component + "/" + c.object);
        const Json::Value& j = c.json;
        ASSERT_TRUE(c.component == "sensor" || c.component == "binary_sensor");

        // Names and ids: object_id is gone from the options, default_entity_id
        // names the domain and an id of lower-case letters, digits and _.
        EXPECT_FALSE(j.isMember("object_id"));
        EXPECT_FALSE(text(j, "name").empty());
        EXPECT_TRUE(unique_ids.insert(text(j, "unique_id")).second) << "a unique_id twice";
        const std::string entity_id = text(j, "default_entity_id");
        // The domain before the dot must match the component in the topic, for example
        // "sensor.vorlan_7_gen_ub".
        EXPECT_EQ(entity_id, c.component + ".vorlan_7_" + c.object);
        // The search starts behind the dot, at 7 for "sensor", because the dot is not in the
        // allowed set.
        EXPECT_EQ(entity_id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_",
                                              c.component.size() + 1),
                  std::string::npos);
        EXPECT_TRUE(entity_ids.insert(entity_id).second) << "an entity id twice";

        // One device, told of in full, and where the configuration came from.
        const Json::Value& d = j["device"];
        EXPECT_EQ(d["identifiers"].size(), 1u);
        EXPECT_EQ(d["identifiers"][0].asString(), "vorlan_7");
        EXPECT_EQ(text(d, "name"), "Vorlan 7");
        EXPECT_FALSE(text(d, "manufacturer").empty());
        EXPECT_FALSE(text(d, "model").empty());
        EXPECT_EQ(text(d, "sw_version"), device.sw_version);
        EXPECT_EQ(text(d, "configuration_url"), device.configuration_url);
        EXPECT_EQ(text(j["origin"], "name"), "vorlan-host");
        EXPECT_EQ(text(j["origin"], "sw_version"), device.sw_version);

        const std::string device_class = text(j, "device_class");
        const std::string unit = text(j, "unit_of_measurement");
        const std::string state_class = text(j, "state_class");
        if (j.isMember("entity_category")) {
            EXPECT_EQ(text(j, "entity_category"), "diagnostic");
        }
        if (!state_class.empty()) {
            EXPECT_EQ(kStateClasses.count(state_class), 1u) << state_class;
        }
        if (c.component == "binary_sensor") {
            EXPECT_TRUE(device_class.empty() || kBinaryClasses.count(device_class)) << device_class;
            EXPECT_TRUE(unit.empty() && state_class.empty());
            EXPECT_EQ(text(j, "payload_on"), "ON");
            EXPECT_EQ(text(j, "payload_off"), "OFF");
            // Duty entities are sorted out first, as kStatusFlags does not list them and the rule
            // below would want an exercise run to be a problem.
            if (text(j, "state_topic") == kLayout.duty()) {
                EXPECT_EQ(device_class == "problem", c.object == "service_due")
                    << "a service due is a problem, an exercise run is not";
            } else if (c.object != "line") {
                // The equality works both ways: a listed flag must not be a problem and an
                // unlisted one must be. A new status flag therefore fails until it is added to
                // kStatusFlags.
                EXPECT_EQ(device_class == "problem", kStatusFlags.count(c.object) == 0)
                    << "faults and warnings are problems, status flags are not";
            }
        } else if (!device_class.empty()) {
            // Stays null when no row matches, and the ASSERT after the search ends the test before
            // the pointer is used.
            const SensorClass* known = nullptr;
            for (const SensorClass& row : kSensorClasses)
                if (device_class == row.device_class) known = &row;
            ASSERT_TRUE(known) << "no sensor device class " << device_class;
            // A missing unit arrives as "" and is accepted only where the row lists "":
            // power_factor may go without one, voltage may not.
            EXPECT_EQ(known->units.count(unit), 1u) << "unit \"" << unit << "\"";
            EXPECT_EQ(known->state_classes.count(state_class), 1u)
                << "state class \"" << state_class << "\"";
        }
        if (device_class == "enum") {
            ASSERT_TRUE(j["options"].isArray());
            EXPECT_FALSE(j["options"].empty());
        } else {
            EXPECT_FALSE(j.isMember("options"));
        }

        // Every entity reads a topic that is published, through a member its
        // payload has; the genset's own expire when rounds stop coming, the
        // line's and the host's figures do not (they say why).
        const std::string topic = text(j, "state_topic");
        const bool genset =
            topic.rfind("vorlan/7/value/", 0) == 0 || topic.rfind("vorlan/7/alarm/", 0) == 0 ||
            topic.rfind("vorlan/7/flag/", 0) == 0 || topic.rfind("vorlan/7/state/", 0) == 0;
        // A missing member reads as 0 through asInt(), so for the line, duty and statistics topics
        // both no expiry and an expiry of 0 pass.
        EXPECT_EQ(j["expire_after"].asInt(), genset ? 13 : 0);
        // state_payloads() has no sample for this topic, so its templates cannot be followed; the
        // checks above still apply to it.
        if (topic == kLayout.statistics()) continue;
        ASSERT_EQ(payloads.count(topic), 1u) << topic;
        const std::string tmpl = text(j, "value_template");
        // The prefix is 11 characters long. In "{{ value_json.value }}" it is found at 3 and the
        // next blank at 19, so the path is 19 - 3 - 11 = 5 characters from 14: "value".
        const std::size_t key_at = tmpl.find("value_json.");
        ASSERT_NE(key_at, std::string::npos) << tmpl;
        const std::string path =
            tmpl.substr(key_at + 11, tmpl.find_first_of(" }", key_at) - key_at - 11);
        // A path into the payload: "service.last.time".
        const Json::Value* at = &payloads.at(topic);
        // Takes one key per pass: "service.last.time" gives "service" from 0, "last" from 8 and
        // "time" from 13, then from becomes 18, past the size of 17. The <= lets an empty path or
        // a trailing dot run one more pass with an empty key, which then fails instead of being
        // passed over.
        for (std::size_t from = 0; from <= path.size();) {
            const std::size_t dot = std::min(path.find('.', from), path.size());
            const std::string key = path.substr(from, dot - from);
            ASSERT_TRUE(at->isObject() && at->isMember(key)) << tmpl << " on " << topic;
            at = &(*at)[key];
            from = dot + 1;
        }
    }
}

TEST(Discovery, EveryMeasuredQuantityIsASensorWithItsUnitAndClasses) {
    std::map<std::string, Json::Value> sensors;
    // Binary sensors are left out, so a quantity offered under the wrong component counts as
    // missing.
    for (const Config& c : configs_of(full_device()))
        if (c.component == "sensor") sensors[c.object] = c.json;
    for (const auto& q : kQuantities) {
        SCOPED_TRACE(q.object);
        ASSERT_EQ(sensors.count(q.object), 1u);
        const Json::Value& j = sensors[q.object];
        EXPECT_EQ(text(j, "unit_of_measurement"), q.unit);
        EXPECT_EQ(text(j, "device_class"), q.device_class);
        EXPECT_EQ(text(j, "state_class"), q.state_class);
        EXPECT_EQ(text(j, "state_topic"), std::string("vorlan/7/value/") + q.object);
    }
    // These need only exist and be marked diagnostic; their units and classes are left to the
    // general test.
    for (const char* diagnostic : {"line_quality", "rounds_completed", "rounds_broken",
                                   "round_time", "temp_sensor_resistance"}) {
        SCOPED_TRACE(diagnostic);
        ASSERT_EQ(sensors.count(diagnostic), 1u);
        EXPECT_EQ(text(sensors[diagnostic], "entity_category"), "diagnostic");
    }
}

// Home Assistant refuses a state outside an enum sensor's options: every
// text the state topic can carry, for every value of its register, is one.
TEST(Discovery, EnumerationOptionsHoldEveryTextTheStateCanShow) {
    // Counted so that the test cannot pass by finding no enum sensor, and so that a new one has to
    // be acknowledged below.
    std::size_t enumerations = 0;
    for (const Config& c : configs_of(full_device())) {
        if (text(c.json, "device_class") != "enum") continue;
        ++enumerations;
        SCOPED_TRACE(c.object);
        std::set<std::string> options;
        for (const Json::Value& option : c.json["options"]) options.insert(option.asString());
        // The set drops duplicates, so a smaller size than the array's means that an option is
        // repeated.
        EXPECT_EQ(options.size(), c.json["options"].size()) << "an option twice";
        const std::string topic = text(c.json, "state_topic");
        // Every enumerated register at once at each value, past every table's end.
        for (std::uint16_t value = 0; value < 20; ++value) {
            SCOPED_TRACE(value);
            Vorlan_Data_t record{};
            // Member offsets count bytes, hence the cast before adding. Writing all enumerations
            // at once spares the test from knowing which register stands behind the topic.
            for (const SnapshotMember& m : kSnapshotMembers)
                if (m.rule == SnapshotRule::enumeration)
                    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + m.offset, &value,
                                sizeof value);
            const std::map<std::string, Json::Value> payloads = state_payloads(record);
            ASSERT_EQ(payloads.count(topic), 1u) << "no state topic " << topic;
            const Json::Value& payload = payloads.at(topic);
            // Shows that the value really reached the register behind this topic; otherwise the
            // text check could pass on the text for 0 each time.
            EXPECT_EQ(payload["value"].asUInt(), value);
            EXPECT_EQ(options.count(payload["text"].asString()), 1u) << payload["text"].asString();
        }
    }
    EXPECT_EQ(enumerations, 4u) << "controller, auto-run, ATS and mains states";
}

TEST(Discovery, WhatIsNotKnownIsLeftOut) {
    // Relies on a default-constructed device having the other members unset: no version, no
    // address, no expiry, no duties and no statistics.
    DiscoveryDevice device;
    device.name = "Vorlan 7";
    for (const Config& c : configs_of(device)) {
        SCOPED_TRACE(c.object);
        EXPECT_FALSE(c.json["device"].isMember("configuration_url"));
        EXPECT_FALSE(c.json["device"].isMember("sw_version"));
        // Stricter than the general test, which cannot tell a missing expiry from one of 0.
        EXPECT_FALSE(c.json.isMember("expire_after"));
        EXPECT_NE(text(c.json, "state_topic"), kLayout.statistics()) << "no statistics published";
        EXPECT_NE(text(c.json, "state_topic"), kLayout.duty()) << "no duties planned";
    }
    // A base with capitals and a hyphen, neither of which an entity id may hold. configs_of() is
    // of no use here because it looks for "vorlan_7".
    const TopicLayout odd("Site-A/genset", "homeassistant");
    for (const TopicMessage& m : discovery_messages(odd, device)) {
        const Json::Value j = json_of(m.payload);
        const std::string entity_id = text(j, "default_entity_id");
        SCOPED_TRACE(entity_id);
        EXPECT_EQ(entity_id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_",
                                              entity_id.find('.') + 1),
                  std::string::npos);
        // The unique id keeps capitals and hyphen and replaces just the slash, unlike the entity
        // id. Home Assistant knows an entity by its unique id, so altering this form would make
        // existing entities appear as new ones.
        EXPECT_EQ(text(j, "unique_id").rfind("Site-A_genset_", 0), 0u)
            << "unique ids stay as they were";
    }
}

}  // namespace
