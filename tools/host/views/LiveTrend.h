#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/report/Decimator.h"

// The console's plots of the last ten minutes: the measurements of each
// completed round, cut down as the report cuts its plots (each bucket keeps
// its lowest and highest value, so a dip stays visible) to a fixed number of
// moments whatever the pace of the rounds. The window is cut into slices of
// fixed times, each decimated on its own; a slice that is over never changes,
// so its text is made once, and the trend costs the same at round 10 as at
// round 100,000.
class LiveTrend {
public:
    static constexpr std::int64_t kWindowMs = 10 * 60 * 1000;
    static constexpr std::size_t kSlices = 60;
    static constexpr std::int64_t kSliceMs = kWindowMs / static_cast<std::int64_t>(kSlices);
    static constexpr std::size_t kSliceBuckets = 4;
    // Every slice of the window and the one the latest round is in, two
    // moments a bucket.
    static constexpr std::size_t kMaxMoments = (kSlices + 1) * kSliceBuckets * 2;

    // A slice that is over, as text: its moments and each plotted member's
    // values, the insides of JSON arrays.
    struct SliceText {
        std::int64_t last_ms = 0;
        std::size_t moments = 0;
        std::string times;
        std::vector<std::string> columns;
        std::vector<bool> seen;  // whether the member has a value in the slice
    };
    using Slices = std::vector<std::shared_ptr<const SliceText>>;

    // What the trend holds after one round, shared with the views made of it
    // and never changed after.
    struct Frozen {
        std::shared_ptr<const Slices> closed;  // oldest first
        Decimator::Points open;                // the latest round's slice as it stands
    };

    LiveTrend();

    // A completed round at `at_ms`: its snapshot's plotted members.
    void add(std::int64_t at_ms, const Json::Value& snapshot);
    std::shared_ptr<const Frozen> frozen() const { return frozen_; }

    // The body of /api/trend: the panels, the moments and, for each plotted
    // member seen, a column of its values, null where a moment has none.
    static std::string json(const Frozen& trend);
    static std::size_t moments(const Frozen& trend);

private:
    struct Open {
        std::int64_t index;  // of the slice, counted from the epoch
        Decimator points;
    };

    std::vector<std::optional<double>> values_;  // one round's, a member each
    std::optional<Open> open_;
    std::shared_ptr<const Slices> closed_;
    std::shared_ptr<const Frozen> frozen_;
};
