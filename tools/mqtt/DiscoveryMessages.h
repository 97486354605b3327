#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/mqtt/TopicLayout.h"

// What Home Assistant is told of the device besides its entities.
struct DiscoveryDevice {
    std::string name;               // "Vorlan 1"
    std::string sw_version;         // the publishing program's version
    std::string configuration_url;  // the live console's page; empty: none
    // How long the genset's values stand without a new message; 0: for ever.
    std::chrono::seconds expire_after{0};
    bool statistics = false;  // the statistics topic is published
    bool service = false;     // a service interval is planned: its countdown is published
    bool exercise = false;    // an exercise schedule is planned
    // One controller of several: the host's device (its node) this one is
    // reached through, and the host's availability topic, which its
    // entities need as well as their own (the host's last will is the one
    // that tells a killed host). Empty: the only controller, the host's own.
    std::string via_device;
    std::string host_status;
};

// Home Assistant's configuration messages (retained), so that the genset
// shows as one device without configuring anything, each entity as the field
// facts say (FieldFacts.h): every measured value and counter as a sensor
// with its unit and classes, the faults and warnings as problem binary
// sensors, the status flags as binary sensors of a fitting class or none,
// the enumerated states as enum sensors with their texts as options, and
// the line's quality, connection and statistics as diagnostics, and the
// service countdown and the exercise schedule when planned. All but the
// line's connection share the status topic as availability, so they turn
// unavailable when the publisher or the line is gone; the line's connection
// stays visible then and shows why. The genset's entities also expire after
// `expire_after`, so values that stop coming are not shown as current.
std::vector<TopicMessage> discovery_messages(const TopicLayout& layout,
                                             const DiscoveryDevice& device);

// With several controllers, the host's own device (the layout's node), which
// each controller's device names as its via_device: whether the host is
// reached (its status, shown also when it is gone) and, with statistics on,
// the run's statistics.
std::vector<TopicMessage> host_discovery_messages(const TopicLayout& layout,
                                                  const DiscoveryDevice& device);
