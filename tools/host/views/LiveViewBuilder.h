#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/console/LiveView.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/HistoryEvent.h"
#include "tools/host/views/LineWatch.h"
#include "tools/host/views/LiveTrend.h"
#include "tools/host/views/RoundFacts.h"
#include "tools/host/views/SnapshotTable.h"
#include "tools/line/LineTransport.h"
#include "tools/line/RequestStats.h"

// Gathers on the round loop's thread what the console's view of a round is
// made of: the snapshot of the last completed round (it stays in the views of
// broken rounds after it), its query values, the latest events and the trend.
// A round or an event hands over only that; its view is made when a client
// asks for it, never on the loop's thread.
class LiveViewBuilder {
public:
    static constexpr std::size_t kEventsKept = 50;

    // `slave`: the controller's address when it is one of several on the
    // line, for its tile and the label of its metrics; none when alone.
    explicit LiveViewBuilder(std::optional<int> slave = std::nullopt);

    // A completed round: its snapshot, parsed, and the values, as the round
    // loop made them; kept, not copied.
    void completed(std::shared_ptr<const RoundFacts> round, std::int64_t at_ms);
    void event(const HistoryEvent& event);
    // Where the service countdown and the exercise schedule stand now.
    void duty(const DutyStatus& status);

    // Takes the statistics at the moment it is called, on any thread.
    using StatsSource = std::function<line::StatsSnapshot()>;

    // What the view of this round is made of, taken now; the maker makes the
    // view from that alone, on any thread, whatever this builder is given
    // after. The statistics are taken as they stand when the view is made,
    // so that a round nobody looks at costs no copy of them.
    // The line's state (`line`, the LineWatch's) goes into the view as it
    // was given: the view says what the watch decided, and nothing else does.
    LiveBoard::Maker round(const line::RoundReport& report, StatsSource stats, std::int64_t at_ms,
                           const LineStatus& line = {});
    // The view of this round with these statistics, made now.
    std::shared_ptr<const LiveView> view(const line::RoundReport& report,
                                         const line::StatsSnapshot& stats, std::int64_t at_ms,
                                         const LineStatus& line = {}) {
        return round(
            report, [stats] { return stats; }, at_ms, line)();
    }

private:
    struct Completed;                         // the latest completed round and its trend
    using Events = std::vector<Json::Value>;  // newest first
    struct Inputs;
    static std::shared_ptr<const LiveView> make(const Inputs& in);

    std::optional<int> slave_;
    LiveTrend trend_;
    std::shared_ptr<const Completed> completed_;
    std::shared_ptr<const Events> events_;
    std::shared_ptr<const DutyStatus> duty_;
    int last_completed_ = 0;
    std::uint64_t views_ = 0;  // handed out so far, for the page to see a new one
};
