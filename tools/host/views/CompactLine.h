#pragma once

#include <json/value.h>

#include <string>

#include "tools/line/LineTransport.h"

// One line a round, for watching a line at a glance: a completed round with
// its time, its errors, the values that tell how the genset stands and the
// faults and warnings that are set (by their kind in FieldFacts.h; status
// flags such as mains on load are no alert), from the driver's snapshot as
// the round loop parsed it (a JSON object; anything else is no snapshot):
//
//   round 3: 1131.4 ms, 0 errors | 控制器运行状态 待机 | 市电 0/0/0 V | 发电 0/0/0 V |
//   电池电压 27.1 V | fault: 市电故障, 无市电 | warning: 电池欠压警告
//
// or "| no faults or warnings" at the end when none is.
//
// A round that did not complete gets its progress line.
std::string compact_line(const line::RoundReport& report, const Json::Value& snapshot);
