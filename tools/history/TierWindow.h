#pragma once

#include <cstdint>
#include <optional>

#include "tools/history/HistoryStore.h"

// Makes one window's aggregate from its rows: the records saved in it (for
// a minute), or the finer windows in it (for an hour), and an older row of
// the same window when one is stored already. Fed in time order.
//
// A flag's time is what fell inside the window: the time from the row
// before the window to its first record is counted from the window's start,
// the time from its last record to the row after it up to the window's end.
// So the windows of a day add up to exactly what the records said.
class TierWindow {
public:
    // `before`: the row saved last before the window, if any.
    TierWindow(Resolution resolution, std::int64_t start_ms, std::optional<HistoryRow> before);

    void add(const HistoryRow& row);
    bool empty() const { return !last_; }
    // The window as a row, its last record first; `after` is the row saved
    // first after the window, if any. Call once, with at least one row added.
    HistoryRow finish(const HistoryRow* after);

private:
    // The time between two records of one run that lies in the window, with `from`'s flags.
    void add_time(const HistoryRow& from, const HistoryRow& to);
    void add_record(const HistoryRow& row);
    void add_window(const TierAggregate& window);
    void add_line(const LineFigures& line);
    // The outage machine of the day summary, over the window.
    enum class Outage { none, lead, inner };
    void outage_time(std::int64_t ms);
    void outage_ends();
    void add_outages(const OutageSpan& window);

    TierAggregate aggregate_;
    std::optional<HistoryRow> before_;
    std::optional<HistoryRow> last_;
    bool last_is_record_ = false;
    Outage outage_ = Outage::none;
    std::int64_t inner_ms_ = 0;  // of the outage begun in the window
    double round_ms_sum_ = 0;
    std::array<double, tier_members::kNumbers> sums_{};
};
