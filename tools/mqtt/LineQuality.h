#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "tools/history/HistoryStore.h"

// The share of requests answered over the last few rounds, completed or
// broken, in whole percent: what the line's quality topic shows.
class LineQuality {
public:
    static constexpr std::size_t kRounds = 10;

    void add(const LineFigures& round);
    std::optional<int> percent() const;

private:
    std::deque<LineFigures> rounds_;
};
