#pragma once

#include <json/value.h>

#include <cstdint>

#include "tools/history/TimeText.h"

// The zone's offsets from UTC over [from, to]: [[from, offset s], then
// [ms, offset s] at each change], for a page to show times as this machine
// does whatever the zone of the browser that opens it (plots.js makeClock).
Json::Value zone_offsets(std::int64_t from, std::int64_t to, Zone zone);
