#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "tools/history/DutyStatus.h"
#include "tools/history/TimeText.h"

// "1234.5 h".
std::string running_time_text(std::int64_t seconds);

// "service due soon: 12.5 h of running time left, 20 d left".
std::string service_text(const ServiceStatus& status);
// "next exercise due 2027-01-05T10:00:00.000+08:00; last run 2026-12-29…".
std::string exercise_status_text(const ExerciseStatus& status, Zone zone);

// The duties as the console's page and the broker carry them:
// {"service": {"state": "due_soon", "leftHours": 12.5, ...},
//  "exercise": {"nextDue": "…", "nextDueMs": …, "lastRun": {…}, "running": false}}.
Json::Value duty_json(const DutyStatus& status, Zone zone);
