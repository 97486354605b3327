#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/HistoryEvent.h"
#include "tools/history/HistoryStore.h"

// The genset's duties over a report's range: the services recorded in it,
// the service countdown as the range's last record left it (when the store
// holds a plan), and the exercise runs and missed exercises. Gathered as the
// report reads the range; the store is asked for the plan and the services.
class DutyReport {
public:
    void record(const HistoryRow& row);
    void event(const HistoryEvent& event);

    // {"service": {...}, "exercise": {...}}; null when there is nothing to tell.
    Json::Value finish(const HistoryStore& store, const TimeRange& range, Zone zone,
                       StoreResult& result) const;

private:
    std::optional<std::int64_t> last_ms_;  // the range's last record, and its counter
    std::int64_t last_counter_s_ = 0;
    std::vector<HistoryEvent> exercises_;  // runs and missed ones, in time order
};
