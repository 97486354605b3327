#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/history/HistoryStore.h"

// How long each resolution is kept, and how large the store may grow.
struct TierPolicy {
    static constexpr std::int64_t kDayMs = 86'400'000;
    std::int64_t raw_ms = 30 * kDayMs;      // records as saved, for this long
    std::int64_t minute_ms = 365 * kDayMs;  // then one-minute windows, up to this age
    // The file and its log together, in bytes; none: no cap. Hours are kept
    // forever unless the cap needs their room.
    std::optional<std::int64_t> budget_bytes;
};

// What one step did.
struct ThinStep {
    int windows = 0;           // windows made, merged or dropped
    std::int64_t rows = 0;     // rows they were made of
    bool more = false;         // there is more to do at once
    bool over_budget = false;  // the store is past its budget and thins for it
    // A thinning for the budget ended: what it did, stored already.
    std::optional<HistoryEvent> event;
};

// The store's sizes as the budget counts them.
struct StoreSize {
    std::int64_t file_bytes = 0;  // the file and its log on disk
    std::int64_t used_bytes = 0;  // pages in use, and the log
};

// Thins a store that is open for writing, a small step at a time, so a
// round is never held long: records older than the policy's raw time become
// one-minute windows, windows older than its minute time become hours. When
// the store reaches its budget the oldest tier thins first, earlier than its
// age says (minutes into hours, then records into minutes, last the oldest
// hours dropped); one event per such thinning says what it did. Events are
// never thinned.
class StoreTiers {
public:
    StoreTiers(HistoryStore& store, TierPolicy policy);
    ~StoreTiers();
    StoreTiers(const StoreTiers&) = delete;
    StoreTiers& operator=(const StoreTiers&) = delete;

    // The statements, and the log's bounds for the budget; before the first step.
    StoreResult prepare();
    // One step at `now_ms`: at most a few windows.
    StoreResult step(std::int64_t now_ms, ThinStep& done);
    // Ends a thinning for the budget that is going on, with its event.
    StoreResult finish(std::int64_t now_ms, ThinStep& done);

    StoreResult size(StoreSize& size) const;
    const TierPolicy& policy() const { return policy_; }

    // The most rows one step reads: a step's cost is bounded by it.
    static constexpr std::int64_t kRowsPerStep = 2'000;

private:
    struct Statement;
    enum class Work { none, raw_to_minute, minute_to_hour, hour_dropped };
    // What a thinning for the budget did to one tier, for its event.
    struct Done {
        std::int64_t windows = 0;
        std::int64_t from_ms = 0;
        std::int64_t to_ms = 0;
    };

    // The oldest row of a resolution, of whichever controller, and whose it is.
    StoreResult oldest(Resolution resolution, std::optional<std::int64_t>& start, int& slave) const;
    // One controller's window.
    StoreResult make_minute(int slave, std::int64_t start_ms, std::int64_t& rows);
    StoreResult make_hour(int slave, std::int64_t start_ms, std::int64_t& rows);
    StoreResult drop_hour(int slave, std::int64_t start_ms);
    // One window of age-due work, or for the budget; `work` says which.
    StoreResult thin_one(std::int64_t now_ms, bool for_budget, Work& work, std::int64_t& rows,
                         std::int64_t& window_start);
    StoreResult write_window(const HistoryRow& row);
    // The windows of one step, in its transaction; `under`: the budget's low mark was reached.
    StoreResult thin_windows(std::int64_t now_ms, std::int64_t low, ThinStep& done, bool& under);
    StoreResult end_budget_thinning(std::int64_t now_ms, ThinStep& done);
    StoreResult judge_stuck(std::int64_t now_ms);
    StoreResult pragma_number(const char* sql, std::int64_t& value) const;
    std::int64_t log_allowance() const;

    HistoryStore& store_;
    TierPolicy policy_;
    std::unique_ptr<Statement> statements_;
    bool budget_thinning_ = false;
    bool stuck_ = false;                 // nothing was left to thin for the budget
    bool stuck_told_ = false;            // and an event said so
    std::array<Done, 3> budget_done_{};  // by Work - 1
    std::int64_t page_size_ = 4096;
    bool can_shrink_ = false;  // auto_vacuum incremental: freed pages can leave the file
};
