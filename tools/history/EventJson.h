#pragma once

#include <json/value.h>

#include "tools/history/HistoryEvent.h"
#include "tools/history/TimeText.h"

// An event as a JSON object, as the exports and the broker show it: "time",
// "kind", and of the rest only what the event has; a write with "source",
// "register", "values", "outcome" and "detail".
Json::Value event_json(const HistoryEvent& event, Zone zone);
