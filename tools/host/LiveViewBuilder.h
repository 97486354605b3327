#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/console/LiveView.h"
#include "tools/history/HistoryEvent.h"
#include "tools/host/LineTransport.h"
#include "tools/host/RequestStats.h"
#include "tools/host/SnapshotTable.h"

// Makes the console's view of each round from what the round loop has: the
// snapshot text, the query values, the statistics and the events seen. It
// keeps the latest events and the numeric members of the last minutes for
// the plots; the snapshot of the last completed round stays in the views of
// broken rounds after it.
class LiveViewBuilder {
public:
    static constexpr std::size_t kEventsKept = 50;
    static constexpr std::int64_t kTrendMs = 10 * 60 * 1000;

    // A completed round: its snapshot and the values.
    void completed(const std::string& snapshot, std::vector<TableCell> values, std::int64_t at_ms);
    void event(const HistoryEvent& event);

    std::shared_ptr<const LiveView> view(const RoundReport& report, const StatsSnapshot& stats,
                                         std::int64_t at_ms);

private:
    struct TrendPoint {
        std::int64_t at_ms;
        Json::Value members;  // the numeric ones, by key
    };

    std::string snapshot_;
    Json::Value parsed_;
    std::vector<TableCell> table_;
    std::vector<TableCell> values_;
    int last_completed_ = 0;
    std::int64_t completed_at_ms_ = 0;
    std::deque<Json::Value> events_;
    std::deque<TrendPoint> trend_;
};
