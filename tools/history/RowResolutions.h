#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/history/HistoryStore.h"

// What a reader says of the rows it returns, once the store has thinned
// some: how many are records as saved and how many windows of each length.
struct RowResolutions {
    std::array<std::int64_t, 3> counts{};  // by Resolution

    bool all_raw() const { return counts[1] == 0 && counts[2] == 0; }
    // "raw", "1 h, 1 min, raw": the resolutions present, coarsest first.
    std::string list() const;
    // "12 one-hour windows, 1,440 one-minute windows and 3,600 records as
    // saved; a window is shown as its last record": for people.
    std::string sentence() const;
};

StoreResult count_resolutions(const HistoryStore& store, const TimeRange& range,
                              RowResolutions& resolutions);
