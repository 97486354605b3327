#pragma once

#include <string>
#include <vector>

#include "tools/mqtt/TopicLayout.h"

// Home Assistant's configuration messages (retained), so that the genset
// shows as one device without configuring anything: the eight values as
// sensors with units and device classes, the alarm flags as problem binary
// sensors, the controller and ATS states as text sensors, and the line's
// quality and connection. All but the line's connection share the status
// topic as availability, so they turn unavailable when the publisher or the
// line is gone; the line's connection stays visible then and shows why.
std::vector<TopicMessage> discovery_messages(const TopicLayout& layout,
                                             const std::string& device_name);
