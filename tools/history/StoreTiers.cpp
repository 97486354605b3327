#include "tools/history/StoreTiers.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>

#include "tools/history/ByteSize.h"
#include "tools/history/InUse.h"
#include "tools/history/StoreSchema.h"
#include "tools/history/TierWindow.h"

namespace {

// Each window is one controller's (the last parameter of each statement):
// the oldest rows of any controller are thinned first.
constexpr char kOldestRecord[] = "SELECT saved_ms, slave FROM records ORDER BY saved_ms LIMIT 1";
constexpr char kOldestWindow[] =
    "SELECT start_ms, slave FROM aggregates WHERE resolution_ms = ?1 ORDER BY start_ms LIMIT 1";
constexpr char kRecordBefore[] = "SELECT " VORLAN_RECORD_COLUMNS
                                 " FROM records WHERE saved_ms < ?1 AND slave = ?2 "
                                 "ORDER BY saved_ms DESC, id DESC LIMIT 1";
constexpr char kWindowBefore[] = "SELECT " VORLAN_AGGREGATE_COLUMNS
                                 " FROM aggregates WHERE saved_ms < ?1 AND slave = ?2 "
                                 "ORDER BY saved_ms DESC, id DESC LIMIT 1";
constexpr char kRecordAfter[] = "SELECT " VORLAN_RECORD_COLUMNS
                                " FROM records WHERE saved_ms >= ?1 AND slave = ?2 "
                                "ORDER BY saved_ms, id LIMIT 1";
constexpr char kRecordsIn[] = "SELECT " VORLAN_RECORD_COLUMNS
                              " FROM records WHERE saved_ms >= ?1 AND saved_ms < ?2 "
                              "AND slave = ?3 ORDER BY saved_ms, id";
constexpr char kWindowsIn[] = "SELECT " VORLAN_AGGREGATE_COLUMNS
                              " FROM aggregates WHERE resolution_ms = ?1 AND start_ms >= ?2 "
                              "AND start_ms < ?3 AND slave = ?4 ORDER BY start_ms";
constexpr char kWriteWindow[] =
    "INSERT OR REPLACE INTO aggregates (resolution_ms, start_ms, records, restarts, "
    "rounds_broken, numbers, flags, line_records, requests, errors, round_ms_mean, "
    "round_ms_max, saved_ms, round, record, last_requests, last_errors, last_round_ms, "
    "first_counters, slave) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20)";
constexpr char kDeleteRecords[] =
    "DELETE FROM records WHERE saved_ms >= ?1 AND saved_ms < ?2 AND slave = ?3";
constexpr char kDeleteWindows[] =
    "DELETE FROM aggregates WHERE resolution_ms = ?1 AND start_ms >= ?2 AND start_ms < ?3 "
    "AND slave = ?4";

// At most this many windows a step, whatever their rows.
constexpr int kWindowsPerStep = 16;
// The most pages one step of one window was seen to add to the log: the
// window, its records' pages, the indexes, the free list and pointer map.
constexpr std::int64_t kStepLogPages = 16;

std::int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

const char* work_text(int work) {
    switch (work) {
        case 0:
            return "raw records of %s to %s made 1 min windows (%lld)";
        case 1:
            return "1 min windows of %s to %s made 1 h (%lld)";
        default:
            return "1 h windows of %s to %s dropped (%lld)";
    }
}

}  // namespace

struct StoreTiers::Statement {
    HistoryStore::Statement oldest_record, oldest_window, record_before, window_before,
        record_after, records_in, windows_in, write_window, delete_records, delete_windows;
};

StoreTiers::StoreTiers(HistoryStore& store, TierPolicy policy) : store_(store), policy_(policy) {}

StoreTiers::~StoreTiers() = default;

std::int64_t StoreTiers::log_allowance() const {
    // Room for the log between two checkpoints, twice: the file and the log
    // grow together until a checkpoint moves the log into the file.
    const std::int64_t pages =
        std::clamp<std::int64_t>(policy_.budget_bytes.value_or(0) / page_size_ / 64, 4, 1000);
    return 2 * pages * page_size_;
}

StoreResult StoreTiers::pragma_number(const char* sql, std::int64_t& value) const {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(store_.db_, sql, -1, &raw, nullptr);
    HistoryStore::Statement query(raw);
    if (rc == SQLITE_OK) rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return store_.failure(rc, std::string("reading ") + sql);
    value = sqlite3_column_int64(query.get(), 0);
    return {};
}

StoreResult StoreTiers::prepare() {
    if (!store_.insert_record_)
        return StoreResult::failure(StoreOutcome::read_only, store_.path_,
                                    "thinning: not open for writing");
    if (!store_.select_aggregates_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path_,
                                    "thinning: the store has no windows table");
    statements_ = std::make_unique<Statement>();
    Statement& s = *statements_;
    const std::pair<const char*, HistoryStore::Statement*> all[] = {
        {kOldestRecord, &s.oldest_record},   {kOldestWindow, &s.oldest_window},
        {kRecordBefore, &s.record_before},   {kWindowBefore, &s.window_before},
        {kRecordAfter, &s.record_after},     {kRecordsIn, &s.records_in},
        {kWindowsIn, &s.windows_in},         {kWriteWindow, &s.write_window},
        {kDeleteRecords, &s.delete_records}, {kDeleteWindows, &s.delete_windows},
    };
    for (const auto& [sql, statement] : all)
        if (StoreResult r = store_.prepare(sql, *statement); !r.ok()) return r;
    if (StoreResult r = pragma_number("PRAGMA page_size", page_size_); !r.ok()) return r;
    std::int64_t vacuum = 0;
    if (StoreResult r = pragma_number("PRAGMA auto_vacuum", vacuum); !r.ok()) return r;
    can_shrink_ = vacuum == 2;
    if (!policy_.budget_bytes) return {};
    // A log bounded to the budget: checkpoints often enough, and the log's
    // file cut back after each.
    const std::int64_t pages = log_allowance() / 2 / page_size_;
    const std::string bounds =
        "PRAGMA wal_autocheckpoint = " + std::to_string(pages) +
        "; PRAGMA journal_size_limit = " + std::to_string(pages * page_size_);
    return store_.execute(bounds.c_str(), "bounding the log");
}

StoreResult StoreTiers::size(StoreSize& size) const {
    std::int64_t pages = 0, free_pages = 0;
    if (StoreResult r = pragma_number("PRAGMA page_count", pages); !r.ok()) return r;
    if (StoreResult r = pragma_number("PRAGMA freelist_count", free_pages); !r.ok()) return r;
    const std::int64_t log = file_size(store_.path_ + "-wal");
    size.file_bytes = file_size(store_.path_) + log;
    size.used_bytes = (pages - free_pages) * page_size_ + log;
    return {};
}

StoreResult StoreTiers::oldest(Resolution resolution, std::optional<std::int64_t>& start,
                               int& slave) const {
    start.reset();
    sqlite3_stmt* statement = resolution == Resolution::raw ? statements_->oldest_record.get()
                                                            : statements_->oldest_window.get();
    InUse in_use(statement);
    if (resolution != Resolution::raw) sqlite3_bind_int64(statement, 1, resolution_ms(resolution));
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) start = sqlite3_column_int64(statement, 0);
    if (rc == SQLITE_ROW) slave = sqlite3_column_int(statement, 1);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store_.failure(rc, "finding the oldest rows");
    return {};
}

namespace {

// Steps `statement` through its rows into `visit`; a damaged row stops the thinning.
template <typename Read, typename Visit>
StoreResult each_row(sqlite3_stmt* statement, const Read& read, const Visit& visit,
                     const std::function<StoreResult(int)>& failed) {
    HistoryRow row;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return failed(rc);
        if (std::optional<std::string> wrong = read(statement, row))
            return StoreResult::failure(StoreOutcome::corrupt, "",
                                        "thinning: a damaged row (" + *wrong + ")");
        visit(row);
    }
}

}  // namespace

StoreResult StoreTiers::write_window(const HistoryRow& row) {
    const TierAggregate& a = *row.aggregate;
    sqlite3_stmt* s = statements_->write_window.get();
    InUse in_use(s);
    const std::string numbers = encode_numbers(a);
    const std::string flags = encode_flags(a);
    sqlite3_bind_int64(s, 1, resolution_ms(a.resolution));
    sqlite3_bind_int64(s, 2, a.start_ms);
    sqlite3_bind_int64(s, 3, a.records);
    sqlite3_bind_int64(s, 4, a.restarts);
    sqlite3_bind_int64(s, 5, a.rounds_broken);
    sqlite3_bind_blob(s, 6, numbers.data(), static_cast<int>(numbers.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 7, flags.data(), static_cast<int>(flags.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 8, a.line_records);
    sqlite3_bind_int64(s, 9, a.requests);
    sqlite3_bind_int64(s, 10, a.errors);
    sqlite3_bind_double(s, 11, a.round_ms_mean);
    sqlite3_bind_double(s, 12, a.round_ms_max);
    sqlite3_bind_int64(s, 13, row.saved_ms);
    sqlite3_bind_int64(s, 14, row.round);
    sqlite3_bind_blob(s, 15, &row.record, static_cast<int>(sizeof row.record), SQLITE_STATIC);
    sqlite3_bind_blob(s, 19, a.first_counters.data(), static_cast<int>(a.first_counters.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(s, 20, row.slave);
    if (row.line) {
        sqlite3_bind_int(s, 16, row.line->requests);
        sqlite3_bind_int(s, 17, row.line->errors);
        sqlite3_bind_double(s, 18, row.line->round_ms);
    }
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? StoreResult{} : store_.failure(rc, "writing a window");
}

StoreResult StoreTiers::make_minute(int slave, std::int64_t start_ms, std::int64_t& rows) {
    Statement& s = *statements_;
    const std::int64_t end_ms = start_ms + resolution_ms(Resolution::minute);
    const auto failed = [this](int rc) { return store_.failure(rc, "thinning records"); };
    const auto read_record = [this](sqlite3_stmt* st, HistoryRow& row) {
        return store_.record_row(st, row);
    };
    const auto read_window = [this](sqlite3_stmt* st, HistoryRow& row) {
        std::optional<std::string> wrong = store_.record_row(st, row);
        return wrong ? wrong : HistoryStore::aggregate_row(st, row);
    };
    // The row before the window, of either kind: its last record.
    std::optional<HistoryRow> before;
    const auto later = [&](const HistoryRow& row) {
        if (!before || row.saved_ms >= before->saved_ms) before = row, before->aggregate.reset();
    };
    StoreResult result;
    {
        InUse in_use(s.record_before.get());
        sqlite3_bind_int64(s.record_before.get(), 1, start_ms);
        sqlite3_bind_int(s.record_before.get(), 2, slave);
        result = each_row(s.record_before.get(), read_record, later, failed);
        if (!result.ok()) return result;
    }
    {
        InUse in_use(s.window_before.get());
        sqlite3_bind_int64(s.window_before.get(), 1, start_ms);
        sqlite3_bind_int(s.window_before.get(), 2, slave);
        result = each_row(s.window_before.get(), read_window, later, failed);
        if (!result.ok()) return result;
    }
    std::optional<HistoryRow> after;
    {
        InUse in_use(s.record_after.get());
        sqlite3_bind_int64(s.record_after.get(), 1, end_ms);
        sqlite3_bind_int(s.record_after.get(), 2, slave);
        result = each_row(
            s.record_after.get(), read_record, [&](const HistoryRow& row) { after = row; }, failed);
        if (!result.ok()) return result;
    }
    TierWindow window(Resolution::minute, start_ms, before);
    rows = 0;
    {
        // A window of this minute stored already (records added later): merged.
        InUse in_use(s.windows_in.get());
        sqlite3_bind_int64(s.windows_in.get(), 1, resolution_ms(Resolution::minute));
        sqlite3_bind_int64(s.windows_in.get(), 2, start_ms);
        sqlite3_bind_int64(s.windows_in.get(), 3, start_ms + 1);
        sqlite3_bind_int(s.windows_in.get(), 4, slave);
        result = each_row(
            s.windows_in.get(), read_window, [&](const HistoryRow& row) { window.add(row); },
            failed);
        if (!result.ok()) return result;
    }
    {
        InUse in_use(s.records_in.get());
        sqlite3_bind_int64(s.records_in.get(), 1, start_ms);
        sqlite3_bind_int64(s.records_in.get(), 2, end_ms);
        sqlite3_bind_int(s.records_in.get(), 3, slave);
        result = each_row(
            s.records_in.get(), read_record,
            [&](const HistoryRow& row) { window.add(row), ++rows; }, failed);
        if (!result.ok()) return result;
    }
    if (window.empty()) return {};
    HistoryRow made = window.finish(after ? &*after : nullptr);
    made.slave = slave;
    result = write_window(made);
    if (!result.ok()) return result;
    InUse in_use(s.delete_records.get());
    sqlite3_bind_int64(s.delete_records.get(), 1, start_ms);
    sqlite3_bind_int64(s.delete_records.get(), 2, end_ms);
    sqlite3_bind_int(s.delete_records.get(), 3, slave);
    const int rc = sqlite3_step(s.delete_records.get());
    return rc == SQLITE_DONE ? StoreResult{} : store_.failure(rc, "thinning records");
}

StoreResult StoreTiers::make_hour(int slave, std::int64_t start_ms, std::int64_t& rows) {
    Statement& s = *statements_;
    const std::int64_t end_ms = start_ms + resolution_ms(Resolution::hour);
    const auto failed = [this](int rc) { return store_.failure(rc, "thinning windows"); };
    const auto read_window = [this](sqlite3_stmt* st, HistoryRow& row) {
        std::optional<std::string> wrong = store_.record_row(st, row);
        return wrong ? wrong : HistoryStore::aggregate_row(st, row);
    };
    TierWindow window(Resolution::hour, start_ms, std::nullopt);
    rows = 0;
    // The hour as stored so far, then its minutes.
    const std::pair<Resolution, std::int64_t> reads[] = {{Resolution::hour, start_ms + 1},
                                                         {Resolution::minute, end_ms}};
    for (const auto& [resolution, until] : reads) {
        InUse in_use(s.windows_in.get());
        sqlite3_bind_int64(s.windows_in.get(), 1, resolution_ms(resolution));
        sqlite3_bind_int64(s.windows_in.get(), 2, start_ms);
        sqlite3_bind_int64(s.windows_in.get(), 3, until);
        sqlite3_bind_int(s.windows_in.get(), 4, slave);
        StoreResult result = each_row(
            s.windows_in.get(), read_window,
            [&](const HistoryRow& row) { window.add(row), ++rows; }, failed);
        if (!result.ok()) return result;
    }
    if (window.empty()) return {};
    HistoryRow made = window.finish(nullptr);
    made.slave = slave;
    StoreResult result = write_window(made);
    if (!result.ok()) return result;
    InUse in_use(s.delete_windows.get());
    sqlite3_bind_int64(s.delete_windows.get(), 1, resolution_ms(Resolution::minute));
    sqlite3_bind_int64(s.delete_windows.get(), 2, start_ms);
    sqlite3_bind_int64(s.delete_windows.get(), 3, end_ms);
    sqlite3_bind_int(s.delete_windows.get(), 4, slave);
    const int rc = sqlite3_step(s.delete_windows.get());
    return rc == SQLITE_DONE ? StoreResult{} : store_.failure(rc, "thinning windows");
}

StoreResult StoreTiers::drop_hour(int slave, std::int64_t start_ms) {
    sqlite3_stmt* st = statements_->delete_windows.get();
    InUse in_use(st);
    sqlite3_bind_int64(st, 1, resolution_ms(Resolution::hour));
    sqlite3_bind_int64(st, 2, start_ms);
    sqlite3_bind_int64(st, 3, start_ms + 1);
    sqlite3_bind_int(st, 4, slave);
    const int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? StoreResult{} : store_.failure(rc, "dropping a window");
}

StoreResult StoreTiers::thin_one(std::int64_t now_ms, bool for_budget, Work& work,
                                 std::int64_t& rows, std::int64_t& window) {
    work = Work::none;
    rows = 0;
    std::optional<std::int64_t> minute, record;
    int minute_slave = 0, record_slave = 0, slave = 0;
    StoreResult result = oldest(Resolution::minute, minute, minute_slave);
    if (result.ok()) result = oldest(Resolution::raw, record, record_slave);
    if (!result.ok()) return result;
    const std::int64_t hour_ms = resolution_ms(Resolution::hour);
    const std::int64_t minute_ms = resolution_ms(Resolution::minute);
    if (minute) {
        const std::int64_t hour = window_start(*minute, Resolution::hour);
        if (for_budget || hour + hour_ms <= now_ms - policy_.minute_ms) work = Work::minute_to_hour;
        window = hour;
        slave = minute_slave;
    }
    if (work == Work::none && record) {
        const std::int64_t start = window_start(*record, Resolution::minute);
        // Only a minute that is over: a record still to come would need a merge.
        const std::int64_t due = for_budget ? now_ms : now_ms - policy_.raw_ms;
        if (start + minute_ms <= due) work = Work::raw_to_minute;
        window = start;
        slave = record_slave;
    }
    std::optional<std::int64_t> hour;
    if (work == Work::none && for_budget) {
        int hour_slave = 0;
        if (result = oldest(Resolution::hour, hour, hour_slave); !result.ok()) return result;
        // Only an hour that is over: the newest one is what is being kept.
        if (hour && *hour + hour_ms <= now_ms)
            work = Work::hour_dropped, window = *hour, slave = hour_slave;
    }
    if (work == Work::none) return {};
    switch (work) {
        case Work::raw_to_minute:
            result = make_minute(slave, window, rows);
            break;
        case Work::minute_to_hour:
            result = make_hour(slave, window, rows);
            break;
        case Work::hour_dropped:
            result = drop_hour(slave, window);
            rows = 1;
            break;
        case Work::none:
            break;
    }
    return result;
}

StoreResult StoreTiers::step(std::int64_t now_ms, ThinStep& done) {
    done = {};
    if (!statements_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path_, "thinning: not prepared");
    const std::int64_t budget = policy_.budget_bytes.value_or(0);
    // A step's own commit goes into the log past its checkpoint bound.
    const std::int64_t high = budget - log_allowance() - kStepLogPages * page_size_ -
                              std::max<std::int64_t>(budget / 32, 16'384);
    const std::int64_t low = high - std::max<std::int64_t>(budget / 16, 32'768);
    StoreSize now_size;
    const auto over = [&](std::int64_t mark, bool& is) {
        StoreResult r = size(now_size);
        is = r.ok() && now_size.used_bytes > mark;
        return r;
    };
    StoreResult result;
    if (policy_.budget_bytes && !budget_thinning_) {
        bool is = false;
        if (result = over(high, is); !result.ok()) return result;
        budget_thinning_ = is;
    }
    bool under = false;
    // One transaction a step: one sync, whatever its windows.
    if (result = store_.execute("BEGIN IMMEDIATE", "thinning"); !result.ok()) return result;
    result = thin_windows(now_ms, low, done, under);
    if (result = store_.commit_or_roll_back(result, "thinning"); !result.ok()) return result;
    done.more = done.windows > 0 && !under && !stuck_;
    done.over_budget = budget_thinning_;
    if (budget_thinning_ && !under) {
        bool is = true;
        if (result = over(low, is); !result.ok()) return result;
        under = !is;
    }
    // Said once: what was thinned until then, and that nothing more can be.
    if (budget_thinning_ && (under || (stuck_ && !stuck_told_))) {
        stuck_told_ = stuck_;
        result = end_budget_thinning(now_ms, done);
        if (!result.ok()) return result;
        budget_thinning_ = !under;
        if (under) stuck_ = stuck_told_ = false;
    }
    // A store made with auto_vacuum gives freed pages back when it is larger than its budget.
    if (policy_.budget_bytes && can_shrink_) {
        if (result = size(now_size); !result.ok()) return result;
        if (now_size.file_bytes > budget - log_allowance())
            result = store_.execute("PRAGMA incremental_vacuum(256)", "giving pages back");
    }
    return result;
}

StoreResult StoreTiers::thin_windows(std::int64_t now_ms, std::int64_t low, ThinStep& done,
                                     bool& under) {
    StoreResult result;
    StoreSize now_size;
    // A step's pages go into the log at its commit: under a budget, no more
    // windows than half the log's room takes.
    constexpr std::int64_t kPagesPerWindow = 8;
    const int windows =
        policy_.budget_bytes
            ? static_cast<int>(std::clamp<std::int64_t>(
                  log_allowance() / 2 / (kPagesPerWindow * page_size_), 1, kWindowsPerStep))
            : kWindowsPerStep;
    while (done.windows < windows && done.rows < kRowsPerStep) {
        Work work = Work::none;
        std::int64_t rows = 0, window = 0;
        if (result = thin_one(now_ms, budget_thinning_, work, rows, window); !result.ok())
            return result;
        if (work == Work::none) {
            if (budget_thinning_) {
                if (result = judge_stuck(now_ms); !result.ok()) return result;
            }
            break;
        }
        ++done.windows;
        done.rows += rows;
        if (!budget_thinning_) continue;
        stuck_ = false;
        Done& d = budget_done_[static_cast<std::size_t>(work) - 1];
        const std::int64_t length =
            resolution_ms(work == Work::raw_to_minute ? Resolution::minute : Resolution::hour);
        d.from_ms = d.windows ? std::min(d.from_ms, window) : window;
        d.to_ms = std::max(d.to_ms, window + length);
        ++d.windows;
        if (result = size(now_size); !result.ok()) return result;
        if (now_size.used_bytes <= low) {
            under = true;
            break;
        }
    }
    return result;
}

StoreResult StoreTiers::judge_stuck(std::int64_t now_ms) {
    // Records of the last minutes are not thinned yet, but will be once
    // their minute is over: only a store of nothing else is stuck.
    std::optional<std::int64_t> record;
    int slave = 0;
    const StoreResult result = oldest(Resolution::raw, record, slave);
    if (result.ok()) stuck_ = !record || *record >= now_ms - 2 * resolution_ms(Resolution::minute);
    return result;
}

StoreResult StoreTiers::end_budget_thinning(std::int64_t now_ms, ThinStep& done) {
    std::string text = "to keep within " + byte_size_text(*policy_.budget_bytes) + ": ";
    bool any = false;
    for (std::size_t i = 0; i < budget_done_.size(); ++i) {
        const Done& d = budget_done_[i];
        if (d.windows == 0) continue;
        char part[256];
        std::snprintf(part, sizeof part, work_text(static_cast<int>(i)),
                      iso8601(d.from_ms, Zone::utc).c_str(), iso8601(d.to_ms, Zone::utc).c_str(),
                      static_cast<long long>(d.windows));
        text += (any ? "; " : "") + std::string(part);
        any = true;
    }
    budget_done_ = {};
    if (stuck_) {
        StoreSize s;
        if (StoreResult r = size(s); !r.ok()) return r;
        text += std::string(any ? "; " : "") + "nothing more to thin, " +
                byte_size_text(s.used_bytes) + " in use (events are never thinned)";
        any = true;
    }
    if (!any) return {};
    HistoryEvent event;
    event.kind = EventKind::history_thinned;
    event.at_ms = now_ms;
    event.confirmed_ms = now_ms;
    event.to_text = text;
    StoreResult result = store_.save_events({event});
    if (result.ok()) done.event = event;
    return result;
}

StoreResult StoreTiers::finish(std::int64_t now_ms, ThinStep& done) {
    done = {};
    if (!budget_thinning_) return {};
    budget_thinning_ = false;
    if (stuck_told_) stuck_ = false;  // told already: not again
    return end_budget_thinning(now_ms, done);
}
