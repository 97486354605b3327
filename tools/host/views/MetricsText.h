#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/history/DutyStatus.h"
#include "tools/host/views/LineWatch.h"
#include "tools/host/views/RoundFacts.h"
#include "tools/line/RequestStats.h"

// The console's /metrics in the Prometheus text format: the eight query
// values, the snapshot's alarm flags and the controller's counters (the
// families, names and types of the field table), whether the line is up,
// the round counters and each request's counters, the errors by kind. A
// value is written as every output spells it. While the line is lost the
// genset's values, flags and counters are left out, so that a scraper
// marks them stale rather than keep the last ones as if they were live; the
// line's own figures go on. With `slave` (one of several controllers on the
// line) every sample carries its slave="N" label first.
std::string metrics_text(int round, const Json::Value& snapshot,
                         const std::vector<QueryValue>& values, const line::StatsSnapshot& stats,
                         const LineStatus& line, std::optional<int> slave = std::nullopt);

// The duties' part of /metrics: the service countdown (when a service
// interval is planned) and the exercise schedule and last run (when planned
// or seen). They come from the store's history, not from the line, so they
// stay while the line is lost.
std::string duty_metrics_text(const DutyStatus& duty);
