#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ScenarioRecords.h"
#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/ByteSize.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/HistorySummary.h"
#include "tools/history/StoreSchema.h"
#include "tools/history/StoreTiers.h"
#include "tools/sim/Scenario.h"
#include "vorlan/record_fields.h"

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// 2024-03-01T00:00:00Z; each save lands 137 ms into its second.
constexpr std::int64_t kStart = 1'709'251'200'000;
constexpr std::int64_t kOffsetMs = 137;

// Rows of the simulator's scenario, one every `step_s` seconds, with the
// events they show, stored in transactions of 10,000 the way an import is.
struct ScenarioRun {
    int step_s;
    sim::Scenario scenario{step_s};
    EventDetector detector{[] {
        EventDetector::Options o;
        o.confirm = ConfirmDelays::none();
        return o;
    }()};
    std::int64_t round = 0;
    std::int64_t events = 0;

    explicit ScenarioRun(int step) : step_s(step) {}

    // Rows from `from_ms` for `count` steps; `restart` starts the rounds at 1 again.
    void store(HistoryStore& store, std::int64_t from_ms, std::int64_t count,
               bool restart = false) {
        if (restart) round = 0;
        std::vector<HistoryRow> rows;
        std::vector<std::vector<HistoryEvent>> shown;
        for (std::int64_t i = 0; i < count; ++i) {
            scenario.advance();
            HistoryRow row;
            row.saved_ms = from_ms + i * step_s * 1000 + kOffsetMs;
            row.round = ++round;
            row.record = record_of_image(scenario.render());
            row.line = LineFigures{22, 0, 552.0};
            shown.push_back(detector.record({row.saved_ms, row.saved_ms}, row.record));
            events += static_cast<std::int64_t>(shown.back().size());
            rows.push_back(row);
            if (rows.size() < 10'000 && i + 1 < count) continue;
            std::size_t added = 0, events_added = 0;
            const StoreResult r = store.add_rows(rows, shown, added, events_added);
            ASSERT_TRUE(r.ok()) << r.message;
            rows.clear();
            shown.clear();
        }
    }
};

// Steps until nothing is left to do at `now_ms`; the most rows a step read.
std::int64_t thin_all(StoreTiers& tiers, std::int64_t now_ms) {
    std::int64_t most = 0;
    for (int steps = 0; steps < 100'000; ++steps) {
        ThinStep done;
        const StoreResult r = tiers.step(now_ms, done);
        EXPECT_TRUE(r.ok()) << r.message;
        most = std::max(most, done.rows);
        if (!r.ok() || done.windows == 0) return most;
    }
    ADD_FAILURE() << "thinning did not end";
    return most;
}

std::vector<HistoryRow> rows_of(const HistoryStore& store, const TimeRange& range = {}) {
    std::vector<HistoryRow> rows;
    const StoreResult r = store.read_records(range, [&](const HistoryRow& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_TRUE(r.ok()) << r.message;
    return rows;
}

std::int64_t event_count(const HistoryStore& store) {
    std::int64_t n = 0;
    EXPECT_TRUE(store.read_events({}, [&](const HistoryEvent&) { return ++n, true; }).ok());
    return n;
}

class Tiers : public ::testing::Test {
protected:
    void SetUp() override {
        const StoreResult r = store.open(path, HistoryStore::Mode::write);
        ASSERT_TRUE(r.ok()) << r.message;
    }

    TempDir dir;
    std::string path = dir.file("h.db");
    HistoryStore store;
};

// Ten hours at one record every 5 s, raw kept 2 h and minutes 6 h: each age
// is at the resolution the policy promises, every record is stood for once,
// and no event is touched.
TEST_F(Tiers, EachAgeIsKeptAtTheResolutionThePolicyPromises) {
    ScenarioRun run(5);
    run.store(store, kStart, 10 * 720);
    const std::int64_t now = kStart + 10 * kHourMs;
    const std::int64_t events = event_count(store);
    ASSERT_GT(events, 0) << "the scenario shows events";

    TierPolicy policy;
    policy.raw_ms = 2 * kHourMs;
    policy.minute_ms = 6 * kHourMs;
    StoreTiers tiers(store, policy);
    ASSERT_TRUE(tiers.prepare().ok());
    const std::int64_t most_rows = thin_all(tiers, now);
    EXPECT_LE(most_rows, StoreTiers::kRowsPerStep + 60) << "a step reads a bounded number of rows";

    const struct Case {
        const char* name;
        std::int64_t older_h, newer_h;  // ages, in hours before now
        Resolution resolution;
        std::int64_t records_each;
    } cases[] = {
        {"older than the minutes' time", 10, 6, Resolution::hour, 720},
        {"older than the raw time", 6, 2, Resolution::minute, 12},
        {"newer than the raw time", 2, 0, Resolution::raw, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeRange range{now - c.older_h * kHourMs, now - c.newer_h * kHourMs};
        const std::vector<HistoryRow> rows = rows_of(store, range);
        const std::int64_t span = (c.older_h - c.newer_h) * kHourMs;
        const std::int64_t length = std::max(resolution_ms(c.resolution), std::int64_t{5'000});
        ASSERT_EQ(static_cast<std::int64_t>(rows.size()), span / length);
        for (const HistoryRow& row : rows) {
            ASSERT_EQ(row.resolution(), c.resolution) << row.saved_ms;
            const std::int64_t records = row.aggregate ? row.aggregate->records : 1;
            EXPECT_EQ(records, c.records_each) << row.saved_ms;
            if (!row.aggregate) continue;
            EXPECT_EQ(window_start(row.saved_ms, c.resolution), row.aggregate->start_ms)
                << "a window's last record lies in it";
            EXPECT_EQ(row.aggregate->line_records, c.records_each);
            EXPECT_EQ(row.aggregate->requests, 22 * c.records_each);
        }
    }
    EXPECT_EQ(event_count(store), events) << "events are never thinned";

    ThinStep again;
    ASSERT_TRUE(tiers.step(now, again).ok());
    EXPECT_EQ(again.windows, 0) << "nothing is due twice";
}

// A minute made by hand: the least, mean and greatest of a number, and each
// flag's time counted inside the window only, from the row before it to the
// row after.
TEST_F(Tiers, AWindowKeepsEachNumbersRangeAndEachFlagsTimeInsideIt) {
    const std::int64_t minute = kStart + 60'000;
    struct Row {
        std::int64_t at_s;  // from the minute's start
        std::uint16_t battery;
        bool mains_failure, gen_on_load;
    };
    const Row rows[] = {
        {-5, 239, false, true},  // the minute before; its time in this one counts here
        {5, 240, false, false}, {15, 250, false, false}, {25, 260, true, false},
        {35, 250, true, false}, {45, 240, false, false}, {55, 251, false, true},
        {62, 200, false, true},  // the minute after, not over yet
    };
    std::int64_t round = 0;
    for (const Row& r : rows) {
        Vorlan_Data_t record{};
        record.battery_voltage = r.battery;
        record.mains_failure = r.mains_failure;
        record.gen_on_load = r.gen_on_load;
        ASSERT_TRUE(store
                        .save(minute + r.at_s * 1000, ++round,
                              reinterpret_cast<const unsigned char*>(&record), sizeof record,
                              LineFigures{4, 1, 80.0 + static_cast<double>(r.at_s)})
                        .ok());
    }
    const auto summary = [&] {
        HistorySummary s(SummaryPeriod::day, kWatchedGapMs);
        EXPECT_TRUE(
            store.read_records({}, [&](const HistoryRow& r) { return s.add(r), true; }).ok());
        s.finish();
        return s.periods().begin()->second;
    };
    const PeriodSummary raw = summary();
    ASSERT_EQ(raw.longest_outage_ms, 20'000);
    TierPolicy policy;
    policy.raw_ms = 0;
    StoreTiers tiers(store, policy);
    ASSERT_TRUE(tiers.prepare().ok());
    thin_all(tiers, minute + 61'000);
    const PeriodSummary thinned = summary();
    EXPECT_EQ(thinned.longest_outage_ms, raw.longest_outage_ms) << "an outage inside a window";
    EXPECT_EQ(thinned.outages.ms, raw.outages.ms);
    EXPECT_EQ(thinned.gen_on_load.ms, raw.gen_on_load.ms);

    const std::vector<HistoryRow> stored = rows_of(store);
    ASSERT_EQ(stored.size(), 3u) << "the minute before, the minute, the record after";
    const HistoryRow& row = stored[1];
    ASSERT_TRUE(row.aggregate);
    const TierAggregate& w = *row.aggregate;
    EXPECT_EQ(w.start_ms, minute);
    EXPECT_EQ(w.records, 6);
    EXPECT_EQ(row.saved_ms, minute + 55'000) << "the last record stands for the window";
    EXPECT_EQ(row.record.battery_voltage, 251);
    const NumberSpan& battery =
        w.numbers[tier_members::number_index(VORLAN_FIELD(battery_voltage))];
    EXPECT_EQ(battery.low, 240);
    EXPECT_EQ(battery.high, 260);
    EXPECT_DOUBLE_EQ(battery.mean, (240 + 250 + 260 + 250 + 240 + 251) / 6.0);
    EXPECT_EQ(w.flag(VORLAN_FIELD(mains_failure)).ms, 20'000);
    EXPECT_EQ(w.flag(VORLAN_FIELD(mains_failure)).sets, 1);
    EXPECT_EQ(w.outages.longest_ms, 20'000) << "begun and ended inside";
    EXPECT_FALSE(w.outages.lead || w.outages.trail);
    // 5 s from the window's start to its first record, 5 s from its last to its end.
    EXPECT_EQ(w.flag(VORLAN_FIELD(gen_on_load)).ms, 10'000);
    EXPECT_EQ(w.flag(VORLAN_FIELD(gen_on_load)).sets, 1);
    EXPECT_EQ(w.line_records, 6);
    EXPECT_EQ(w.errors, 6);
    EXPECT_DOUBLE_EQ(w.round_ms_max, 135.0);
    EXPECT_EQ(stored[0].aggregate->flag(VORLAN_FIELD(gen_on_load)).ms, 5'000)
        << "the minute before holds the time up to its end";
    EXPECT_FALSE(stored[2].aggregate) << "a minute not over is not thinned";
}

// The figures a person reads per day: what the counters advanced (also over
// a restart of the host), the time in each state, the rounds. They are the
// same from the records, from their minutes and from their hours.
TEST_F(Tiers, ADaysFiguresAreTheSameBeforeAndAfterItsRecordsAreThinned) {
    ZoneGuard zone("CST-8");
    ScenarioRun run(2);
    run.store(store, kStart, 43'200);  // 2024-03-01 08:00 to 2024-03-02 08:00 local
    // The host is away for ten minutes and comes back with its rounds from 1;
    // the genset went on meanwhile.
    for (int i = 0; i < 300; ++i) run.scenario.advance();
    run.store(store, kStart + kDayMs + 600'000, 40'000, true);

    const auto summarize = [&] {
        HistorySummary summary(SummaryPeriod::day, kWatchedGapMs);
        EXPECT_TRUE(store
                        .read_records({},
                                      [&](const HistoryRow& row) {
                                          summary.add(row);
                                          return true;
                                      })
                        .ok());
        summary.finish();
        return summary;
    };
    const HistorySummary raw = summarize();
    ASSERT_EQ(raw.periods().size(), 3u);

    // The counters' advance over each local day, read from the records themselves.
    std::map<std::int64_t, std::array<std::uint64_t, 2>> last_of_day;
    ASSERT_TRUE(
        store
            .read_records({},
                          [&](const HistoryRow& row) {
                              const std::int64_t local_day = (row.saved_ms + 8 * kHourMs) / kDayMs;
                              last_of_day[local_day] = {
                                  summary_counter_value(row.record, SummaryCounter::run_time),
                                  summary_counter_value(row.record, SummaryCounter::energy)};
                              return true;
                          })
            .ok());

    const auto same_days = [&](const HistorySummary& thinned, const char* how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(thinned.periods().size(), raw.periods().size());
        auto it = thinned.periods().begin();
        auto counters = last_of_day.begin();
        std::optional<std::array<std::uint64_t, 2>> before;
        for (const auto& [start, r] : raw.periods()) {
            const PeriodSummary& t = (it++)->second;
            SCOPED_TRACE(start);
            EXPECT_EQ(t.start_ms, r.start_ms);
            EXPECT_EQ(t.records, r.records);
            EXPECT_EQ(t.host_restarts, r.host_restarts);
            EXPECT_EQ(t.rounds_broken, r.rounds_broken);
            EXPECT_EQ(t.advance, r.advance);
            EXPECT_EQ(t.anomalies, r.anomalies);
            EXPECT_EQ(t.outages.sets, r.outages.sets);
            EXPECT_EQ(t.outages.ms, r.outages.ms);
            EXPECT_EQ(t.longest_outage_ms, r.longest_outage_ms);
            EXPECT_EQ(t.gen_on_load.sets, r.gen_on_load.sets);
            EXPECT_EQ(t.gen_on_load.ms, r.gen_on_load.ms);
            EXPECT_EQ(t.lowest_battery, r.lowest_battery);
            ASSERT_EQ(t.alarms.size(), r.alarms.size());
            for (const auto& [offset, span] : r.alarms) {
                EXPECT_EQ(t.alarms.at(offset).sets, span.sets) << offset;
                EXPECT_EQ(t.alarms.at(offset).ms, span.ms) << offset;
            }
            const std::array<std::uint64_t, 2> end = (counters++)->second;
            if (before) {
                EXPECT_EQ(static_cast<std::uint64_t>(t.advance[0]), end[0] - (*before)[0]);
                EXPECT_EQ(static_cast<std::uint64_t>(t.advance[2]), end[1] - (*before)[1]);
            }
            before = end;
        }
    };
    const std::int64_t now = kStart + 3 * kDayMs;
    {
        TierPolicy minutes;
        minutes.raw_ms = 0;
        StoreTiers tiers(store, minutes);
        ASSERT_TRUE(tiers.prepare().ok());
        thin_all(tiers, now);
    }
    std::array<std::int64_t, 3> counts{};
    ASSERT_TRUE(store.count_resolutions({}, counts).ok());
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1'440 + 1'334) << "every minute that had a record";
    same_days(summarize(), "in minutes");
    {
        TierPolicy hours;
        hours.raw_ms = 0;
        hours.minute_ms = 0;
        StoreTiers tiers(store, hours);
        ASSERT_TRUE(tiers.prepare().ok());
        thin_all(tiers, now);
    }
    ASSERT_TRUE(store.count_resolutions({}, counts).ok());
    EXPECT_EQ(counts[1], 0);
    EXPECT_GE(counts[2], 47);
    same_days(summarize(), "in hours");
}

// A store the host writes a round at a time, at a budget far below what its
// records need: after every round the file and its log fit the budget, and
// each thinning for it is told by one event.
TEST_F(Tiers, TheBudgetIsNeverExceededWhileAHostWrites) {
    TierPolicy policy;
    policy.budget_bytes = 256 * 1024;
    StoreTiers tiers(store, policy);
    ASSERT_TRUE(tiers.prepare().ok());
    sim::Scenario scenario(2);
    std::int64_t thinnings = 0, largest = 0;
    bool was_over = false;
    constexpr int kRounds = 3'000;
    for (int i = 0; i < kRounds; ++i) {
        scenario.advance();
        const std::int64_t at = kStart + i * 2'000 + kOffsetMs;
        const Vorlan_Data_t record = record_of_image(scenario.render());
        ASSERT_TRUE(store
                        .save(at, i + 1, reinterpret_cast<const unsigned char*>(&record),
                              sizeof record, LineFigures{22, 0, 552.0})
                        .ok());
        ThinStep done;
        const StoreResult r = tiers.step(at + 1, done);
        ASSERT_TRUE(r.ok()) << r.message;
        if (done.event) {
            ++thinnings;
            EXPECT_NE(done.event->to_text.find("to keep within 256 KiB"), std::string::npos)
                << done.event->to_text;
        }
        if (done.over_budget) was_over = true;
        StoreSize size;
        ASSERT_TRUE(tiers.size(size).ok());
        largest = std::max(largest, size.file_bytes);
        ASSERT_LE(size.file_bytes, *policy.budget_bytes)
            << "after round " << i + 1 << ", the log " << std::filesystem::file_size(path + "-wal")
            << " bytes";
    }
    EXPECT_TRUE(was_over) << "the records need more than the budget";
    EXPECT_GT(thinnings, 0);
    std::int64_t told = 0;
    ASSERT_TRUE(store
                    .read_events({},
                                 [&](const HistoryEvent& e) {
                                     told += e.kind == EventKind::history_thinned;
                                     return true;
                                 })
                    .ok());
    EXPECT_EQ(told, thinnings) << "one stored event per thinning";
    const std::vector<HistoryRow> rows = rows_of(store);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().resolution(), Resolution::raw) << "the newest records stay as saved";
    EXPECT_EQ(rows.back().round, kRounds);
    EXPECT_NE(rows.front().resolution(), Resolution::raw) << "the oldest were thinned";
    RecordProperty("largest_bytes", static_cast<int>(largest));
}

// The store as the version before the tiers left it: read as it is, then
// brought up to date when opened to write, and thinned like a new one.
TEST(TiersUpgrade, AVersion3StoreIsReadThenBroughtUpToDateAndThinned) {
    TempDir dir;
    const std::string path = dir.file("v3.db");
    std::string sql;
    for (int step = 0; step < 3; ++step) sql += store_schema::kSteps[step];
    sql += "PRAGMA application_id = " + std::to_string(store_schema::kApplicationId) + ";";
    sql += "PRAGMA user_version = 3;";
    // Two minutes of records a second apart.
    sql +=
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 119) "
        "INSERT INTO records (saved_ms, round, record, requests, errors, round_ms) "
        "SELECT " +
        std::to_string(kStart) +
        " + i * 1000, i + 1, "
        "zeroblob(131), 22, 0, 550.0 FROM n;";
    ASSERT_EQ(probe_execute(path, sql), "");
    {
        HistoryStore reader;
        ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
        EXPECT_EQ(rows_of(reader).size(), 120u);
        std::string error;
        EXPECT_EQ(probe_number(path, "PRAGMA user_version", error), 3) << "reading changes nothing";
    }
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    EXPECT_EQ(probe_store(path).user_version, store_schema::kVersion);
    // The steps between it and the tiers ran on the way: the duties, the
    // writes' columns and the outbox's channels.
    std::string error;
    EXPECT_EQ(probe_number(path,
                           "SELECT (SELECT count(*) FROM sqlite_master WHERE name = 'services') + "
                           "(SELECT count(*) FROM pragma_table_info('events') "
                           "WHERE name IN ('note', 'write_detail')) + "
                           "(SELECT count(*) FROM pragma_table_info('outbox') "
                           "WHERE name = 'channel')",
                           error),
              4)
        << error;
    TierPolicy policy;
    policy.raw_ms = 60'000;
    StoreTiers tiers(store, policy);
    const StoreResult prepared = tiers.prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    thin_all(tiers, kStart + 120'000);
    const std::vector<HistoryRow> rows = rows_of(store);
    ASSERT_EQ(rows.size(), 61u) << "the first minute thinned, the second kept";
    ASSERT_TRUE(rows[0].aggregate);
    EXPECT_EQ(rows[0].aggregate->records, 60);
    EXPECT_EQ(rows[0].round, 60) << "the window's last record stands for it";
    EXPECT_EQ(rows[1].round, 61);
}

}  // namespace

namespace {

TEST(ByteSize, ReadsTheSizesPeopleWriteAndRefusesTheRest) {
    const struct Case {
        const char* text;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"1048576", 1'048'576}, {"512k", 512 * 1024},          {"64M", 64 << 20},
        {"64MB", 64 << 20},     {"2G", std::int64_t{2} << 30}, {"1t", std::int64_t{1} << 40},
        {"", std::nullopt},     {"0", std::nullopt},           {"0M", std::nullopt},
        {"1.5G", std::nullopt}, {"-5M", std::nullopt},         {"12X", std::nullopt},
        {"M", std::nullopt},    {"5 M", std::nullopt},         {"99999999999999G", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_byte_size(c.text), c.bytes);
        EXPECT_EQ(byte_size_problem(c.text).empty(), c.bytes.has_value());
    }
    EXPECT_EQ(byte_size_text(512 * 1024), "512 KiB");
    EXPECT_EQ(byte_size_text(900), "900 B");
}

}  // namespace

namespace {

// A full checkpoint from a connection of its own: whether a reader held it
// up (1), and the log's frames less those it moved into the file.
struct Checkpoint {
    std::int64_t busy = -1, left = -1;
};
Checkpoint checkpoint(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    Checkpoint done;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(FULL)", -1, &statement, nullptr) !=
            SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        error = db ? sqlite3_errmsg(db) : "cannot open";
    else
        done = {sqlite3_column_int64(statement, 0),
                sqlite3_column_int64(statement, 1) - sqlite3_column_int64(statement, 2)};
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
}

// A reader that takes its time holds the store's log no longer than a
// part of its read: a checkpoint meanwhile empties the log, so a host's
// budget holds while a slow client reads a year.
TEST(StoreRead, ALongReadLetsTheLogBeCheckpointed) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    HistoryStore writer;
    ASSERT_TRUE(writer.open(path, HistoryStore::Mode::write).ok());
    std::vector<HistoryRow> rows(10'000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].saved_ms = kStart + static_cast<std::int64_t>(i) * 1000;
        rows[i].round = static_cast<std::int64_t>(i) + 1;
    }
    std::size_t added = 0;
    ASSERT_TRUE(writer.add_rows(rows, added).ok());
    HistoryStore reader;
    ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
    std::int64_t read = 0;
    Checkpoint done;
    std::string error;
    const StoreResult r = reader.read_records({}, [&](const HistoryRow& row) {
        ++read;
        EXPECT_EQ(row.round, read <= 10'000 ? read : 1) << "every row once, in order";
        if (read == 1'000) {
            const Vorlan_Data_t record{};
            EXPECT_TRUE(writer
                            .save(kStart + 20'000'000, 1,
                                  reinterpret_cast<const unsigned char*>(&record), sizeof record)
                            .ok());
        }
        // A part of the read later: its transaction began after the save.
        if (read == 5'000) done = checkpoint(path, error);
        return true;
    });
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(read, 10'001) << "the row saved meanwhile, read once";
    EXPECT_EQ(error, "");
    EXPECT_EQ(done.busy, 0) << "the checkpoint was not held up by the read";
    EXPECT_EQ(done.left, 0) << "every frame of the log went into the file";
}

}  // namespace

namespace {

// A read that goes on in new transactions tells each damaged row once and
// reads the rest once each: here windows that no longer decode, read
// before thousands of records.
TEST(StoreRead, ADamagedRowIsToldOnceHoweverLongTheRead) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    {
        HistoryStore writer;
        ASSERT_TRUE(writer.open(path, HistoryStore::Mode::write).ok());
        std::vector<HistoryRow> rows(3'600 + 10'000);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].saved_ms = kStart + static_cast<std::int64_t>(i) * 1000;
            rows[i].round = static_cast<std::int64_t>(i) + 1;
        }
        std::size_t added = 0;
        ASSERT_TRUE(writer.add_rows(rows, added).ok());
        TierPolicy policy;
        policy.raw_ms = 10'000'000;  // the first hour in minutes
        StoreTiers tiers(writer, policy);
        ASSERT_TRUE(tiers.prepare().ok());
        thin_all(tiers, kStart + 13'600'000);
    }
    ASSERT_EQ(probe_execute(path, "UPDATE aggregates SET flags = x'00'"), "");
    HistoryStore reader;
    ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
    std::vector<std::int64_t> told;
    reader.watch_damage([&](const DamagedRow& row) { told.push_back(row.id); });
    std::int64_t read = 0;
    ASSERT_TRUE(reader.read_records({}, [&](const HistoryRow&) { return ++read, true; }).ok());
    EXPECT_EQ(read, 10'000);
    ASSERT_EQ(told.size(), 60u) << "each of the 60 windows once";
    EXPECT_EQ(std::set<std::int64_t>(told.begin(), told.end()).size(), 60u);
}

}  // namespace
