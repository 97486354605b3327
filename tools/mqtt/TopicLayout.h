#pragma once

#include <string>

// Every topic the publisher uses, from the prefix P (default "vorlan/<device
// id>") and Home Assistant's discovery prefix D (default "homeassistant").
// Segments are ASCII: a member's segment is its record field's name
// (FieldFacts.h); the Chinese signal names and texts are in the payloads.
//
//   P/status              retained  "online" / "offline"; the broker's last will
//   P/snapshot            retained  the driver's 801 text of the last round, exactly
//   P/value/<field>       retained  {"name":"发电UA","value":230}
//   P/alarm/<field>       retained  {"name":"公共报警","active":true,"text":"告警"}
//   P/flag/<field>        retained  {"name":"市电故障","active":true,"kind":"fault","value":1}
//   P/state/<field>       retained  {"name":"控制器运行状态","value":9,"text":"正常运行"}
//   P/line                retained  {"state":"ok","quality":100}
//   P/statistics          retained  the host's statistics, every N rounds
//   P/duty                retained  {"service":{"state":"ok","leftHours":12.5},"exercise":{…}}
//   P/event               live      {"seq":7,"time":"…","kind":"alarm_set","signal":"公共报警",…}
//   P/write               subscribed only when writes are allowed: {"register":R,"value":V}
//   P/write/result        live      {"register":R,"value":V,"outcome":"confirmed"}
//   D/<component>/<node>/<field>/config   retained  discovery, <node> = P, / as _
//   D/status              subscribed with discovery: "online" asks for discovery again
//
// With several controllers on the line, P is the host's: P/status is the
// host's availability (and its last will), P/statistics the run's, P/event
// the store's own events, P/write the first controller's writes. Each
// controller has all of the topics above that tell the genset under its own
// prefix P/slave<N> (N its slave address): P/slave2/status, P/slave2/value/
// gen_ua, P/slave2/event, ... and its own device (node "vorlan_1_slave2").
class TopicLayout {
public:
    TopicLayout(std::string prefix, std::string discovery_prefix);

    const std::string& prefix() const { return prefix_; }
    // The device's id for Home Assistant: the prefix with its slashes (and
    // whatever else is neither a letter, a digit nor -) as underscores
    // ("vorlan_1"), so that two prefixes give two devices.
    const std::string& node() const { return node_; }

    std::string status() const { return prefix_ + "/status"; }
    std::string snapshot() const { return prefix_ + "/snapshot"; }
    std::string value(const char* field) const { return prefix_ + "/value/" + field; }
    std::string alarm(const char* field) const { return prefix_ + "/alarm/" + field; }
    std::string flag(const char* field) const { return prefix_ + "/flag/" + field; }
    std::string state(const char* field) const { return prefix_ + "/state/" + field; }
    std::string line() const { return prefix_ + "/line"; }
    std::string statistics() const { return prefix_ + "/statistics"; }
    std::string duty() const { return prefix_ + "/duty"; }
    std::string event() const { return prefix_ + "/event"; }
    std::string write() const { return prefix_ + "/write"; }
    std::string write_result() const { return prefix_ + "/write/result"; }
    std::string discovery(const char* component, const std::string& object) const;
    // The layout of the controller at slave address `slave` under this one.
    TopicLayout controller(int slave) const;
    // Where Home Assistant says it has (re)started: "online".
    std::string discovery_status() const { return discovery_prefix_ + "/status"; }

private:
    std::string prefix_;
    std::string discovery_prefix_;
    std::string node_;
};

// One message: where, and what.
struct TopicMessage {
    std::string topic;
    std::string payload;
};
