#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "tools/host/RequestStats.h"
#include "tools/host/SnapshotTable.h"

// The console's /metrics in the Prometheus text format: the eight query
// values, the snapshot's alarm flags, the round counters and each request's
// counters, the errors by kind.
std::string metrics_text(int round, const Json::Value& snapshot,
                         const std::vector<TableCell>& values, const StatsSnapshot& stats);
