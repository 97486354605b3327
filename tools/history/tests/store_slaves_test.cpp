/*
 * Checks that a store shared by two controllers keeps their records, one-minute windows and events
 * apart, and that exports name the controller when there are several. Rounds are saved with times
 * and bytes that follow from controller and round number, so a row read back is checked by its own
 * contents. The first test reads by controller, thins the store and reads again; the second builds
 * a version 7 store in SQL, reads it, then upgrades it; the third compares export texts. Step
 * order matters, since thinning and opening an older store for writing change the file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/StoreSchema.h"
#include "tools/history/StoreTiers.h"
#include "tools/history/TierWindow.h"
#include "tools/history/tests/EventPrint.h"
#include "tools/history/tests/TestRecords.h"

// Several controllers in one store: each one's records, windows and events
// read back on their own, and a store from before controllers were kept.
namespace {

// Slave 2's rounds are numbered from 1001, so that its bytes differ from slave 1's.
constexpr int kSecondFirstRound = 1001;
// These seconds reach into three clock minutes for each controller, which is where the 6 windows
// expected after thinning come from. A changed count needs that 6 worked out again.
constexpr int kRounds = 150;  // each, one a second: three minutes and a bit

// Slave 2's round n + 1000 falls half a second after slave 1's round n: 1010 gives
// test_saved_ms(10) + 500. No two records share a save time, so a mixed read has one right order.
std::int64_t saved_ms_of(int slave, int round) {
    return slave == 2 ? test_saved_ms(round - kSecondFirstRound + 1) + 500 : test_saved_ms(round);
}

// The controller's address doubles as the error count of the line figures. A window of 60 records
// must then show 60 errors for slave 1 and 120 for slave 2, and any other sum means that records
// were mixed.
StoreResult save_round(HistoryStore& store, int slave, int round,
                       const std::vector<HistoryEvent>& events = {}) {
    const Vorlan_Data_t record = test_record(round);
    return store.save(saved_ms_of(slave, round), round,
                      reinterpret_cast<const unsigned char*>(&record), sizeof record,
                      LineFigures{22, slave, 552.0}, events, slave);
}

// A failed read is reported with EXPECT, since ASSERT returns without a value and does not compile
// in a function that returns one.
std::vector<HistoryRow> rows_of(const HistoryStore& store, const TimeRange& range) {
    std::vector<HistoryRow> rows;
    const StoreResult r = store.read_records(range, [&](const HistoryRow& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_TRUE(r.ok()) << r.message;
    return rows;
}

std::vector<HistoryEvent> events_of(const HistoryStore& store, const TimeRange& range) {
    std::vector<HistoryEvent> events;
    const StoreResult r = store.read_events(range, [&](const HistoryEvent& event) {
        events.push_back(event);
        return true;
    });
    EXPECT_TRUE(r.ok()) << r.message;
    return events;
}

std::vector<int> controllers_of(const HistoryStore& store) {
    std::vector<int> slaves;
    const StoreResult r = store.controllers(slaves);
    EXPECT_TRUE(r.ok()) << r.message;
    return slaves;
}

HistoryEvent event_at(EventKind kind, std::int64_t at_ms, int slave = 0) {
    HistoryEvent event;
    event.kind = kind;
    event.at_ms = at_ms;
    event.confirmed_ms = at_ms;
    event.slave = slave;
    if (kind == EventKind::history_thinned) event.to_text = "to keep within 1 MiB: nothing";
    return event;
}

// Repeats the thinning until a step reports no window made, so nothing is left to thin at now_ms.
// prepare() has to succeed before the first step. A failed ASSERT ends this helper but not the
// test that called it.
void thin_all(HistoryStore& store, std::int64_t now_ms) {
    TierPolicy policy;
    policy.raw_ms = 0;  // every minute that is over becomes a window
    StoreTiers tiers(store, policy);
    const StoreResult prepared = tiers.prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    // The bound turns a thinning that keeps reporting work into a failure instead of a test that
    // hangs.
    for (int steps = 0; steps < 1000; ++steps) {
        ThinStep done;
        const StoreResult r = tiers.step(now_ms, done);
        ASSERT_TRUE(r.ok()) << r.message;
        if (done.windows == 0) return;
    }
    FAIL() << "thinning never ended";
}

// Each row is its controller's: the bytes of one of its rounds, and a round
// number in its range; `records` counts what the rows stand for.
void expect_rows_of(const std::vector<HistoryRow>& rows, int slave, std::int64_t& records) {
    records = 0;
    // Slave 1 owns rounds 1 to 150 and slave 2 rounds 1001 to 1150. The ranges do not meet, so a
    // row of the wrong controller fails the bounds.
    const int first = slave == 2 ? kSecondFirstRound : 1;
    for (const HistoryRow& row : rows) {
        SCOPED_TRACE("slave " + std::to_string(slave) + " round " + std::to_string(row.round));
        EXPECT_EQ(row.slave, slave);
        EXPECT_GE(row.round, first);
        EXPECT_LT(row.round, first + kRounds);
        EXPECT_TRUE(is_test_record(row.record, row.round)) << "another controller's bytes";
        // A window stands for as many records as it was made from, a raw row for one, so the sum
        // is 150 both before and after thinning.
        records += row.aggregate ? row.aggregate->records : 1;
    }
}

TEST(StoreSlaves, EachControllersRecordsWindowsAndEventsReadBackOnTheirOwn) {
    TempDir dir;
    HistoryStore store;
    const StoreResult opened = store.open(dir.file("two.db"), HistoryStore::Mode::write);
    ASSERT_TRUE(opened.ok()) << opened.message;
    // The two take turns, as on one line; each its own events.
    const HistoryEvent start_1 = event_at(EventKind::generator_start, saved_ms_of(1, 5), 1);
    // Slave 2's round 1010 comes half a second after slave 1's round 10, so this loss lies inside
    // the range that starts at round 10, while slave 1's start at round 5 lies before it.
    const HistoryEvent lost_2 = event_at(EventKind::line_lost, saved_ms_of(2, 1010) + 100, 2);
    // No record has address 7. A thinning belongs to the store, so the address is dropped and 7
    // stays out of the list of controllers.
    const HistoryEvent thinned = event_at(EventKind::history_thinned, saved_ms_of(1, 20), 7);
    // Slave 1 goes first in each turn, which keeps the saves in time order. At i = 4 its round is
    // 5, the round whose time start_1 has.
    for (int i = 0; i < kRounds; ++i) {
        HistoryEvent start = start_1;
        start.slave = 0;  // the record's controller is the event's
        ASSERT_TRUE(
            save_round(store, 1, 1 + i,
                       i == 4 ? std::vector<HistoryEvent>{start} : std::vector<HistoryEvent>{})
                .ok());
        ASSERT_TRUE(save_round(store, 2, kSecondFirstRound + i).ok());
    }
    ASSERT_TRUE(store.save_events({lost_2, thinned}).ok());
    HistoryEvent thinned_read = thinned;
    thinned_read.slave = 0;  // the store's own: no controller's

    EXPECT_EQ(controllers_of(store), (std::vector<int>{1, 2}));
    // The end is left out, which gives 50 rounds of each controller: 10 to 59 for slave 1 and 1010
    // to 1059 for slave 2, whose round 1060 comes half a second after the end.
    const std::int64_t from = saved_ms_of(1, 10), to = saved_ms_of(1, 60);
    struct Case {
        std::optional<int> slave;
        std::vector<HistoryEvent> events;
        std::vector<HistoryEvent> in_range;  // from `from` to `to`
    } cases[] = {
        {1, {start_1, thinned_read}, {thinned_read}},
        {2, {lost_2, thinned_read}, {lost_2, thinned_read}},
        {std::nullopt, {start_1, lost_2, thinned_read}, {lost_2, thinned_read}},
    };
    // Raw records have to be read first, as thinning replaces them with windows.
    for (bool thinned_first : {false, true}) {
        if (thinned_first) thin_all(store, saved_ms_of(2, kSecondFirstRound + kRounds) + 600'000);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(thinned_first ? "windows" : "records") + ", slave " +
                         (c.slave ? std::to_string(*c.slave) : "all"));
            EXPECT_EQ(events_of(store, {std::nullopt, std::nullopt, c.slave}), c.events);
            EXPECT_EQ(events_of(store, {from, to, c.slave}), c.in_range);
            const std::vector<HistoryRow> all =
                rows_of(store, {std::nullopt, std::nullopt, c.slave});
            std::int64_t count = 0;
            // The count has to agree with the rows that a read hands out: a window counts as one,
            // not as the records it was made from.
            ASSERT_TRUE(store.count_records({std::nullopt, std::nullopt, c.slave}, count).ok());
            EXPECT_EQ(count, static_cast<std::int64_t>(all.size()));
            for (std::size_t i = 1; i < all.size(); ++i)
                EXPECT_LE(all[i - 1].saved_ms, all[i].saved_ms) << "in time order";
            if (!c.slave) {
                // Windows: the three minutes each controller's rounds fall in.
                EXPECT_EQ(all.size(), thinned_first ? 6u : 2u * kRounds);
                continue;
            }
            std::int64_t records = 0;
            expect_rows_of(all, *c.slave, records);
            EXPECT_EQ(records, kRounds) << "every round, in its controller's rows alone";
            for (const HistoryRow& row : all) {
                if (!row.aggregate) continue;
                EXPECT_EQ(row.aggregate->errors, row.aggregate->line_records * *c.slave)
                    << "a window of its own controller's line figures";
            }
            // A range of one controller: its rows of that time only.
            const std::vector<HistoryRow> some = rows_of(store, {from, to, c.slave});
            if (!thinned_first) {
                ASSERT_EQ(some.size(), 50u);
                EXPECT_EQ(some.front().round, (*c.slave == 2 ? kSecondFirstRound - 1 : 0) + 10);
            }
            // After thinning, a range is checked for owner and bytes alone, because a window
            // covers a whole minute and its records need not all lie in the range.
            expect_rows_of(some, *c.slave, records);
        }
    }
    // By now the rounds are held as windows, so the controllers must be found from those too.
    EXPECT_EQ(controllers_of(store), (std::vector<int>{1, 2}));
}

// Writes bytes as an SQLite blob literal: 0A FF becomes X'0AFF'. Two digits a byte are needed,
// leading zero included, as SQLite refuses a literal with an odd number of digits. No bytes give
// X''.
std::string hex(const void* data, std::size_t size) {
    std::string text = "X'";
    const auto* bytes = static_cast<const unsigned char*>(data);
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text + "'";
}

HistoryRow test_row(int round) {
    HistoryRow row;
    row.saved_ms = test_saved_ms(round);
    row.round = round;
    row.record = test_record(round);
    return row;
}

// A store as the version before controllers were kept left it: a window of
// round 0, records of rounds 1 and 2 in the same minute, an event of the
// genset and a thinning.
void make_version_7_store(const std::string& path) {
    std::string sql;
    for (int step = 0; step < 7; ++step) sql += store_schema::kSteps[step];
    sql += "PRAGMA application_id = " + std::to_string(store_schema::kApplicationId) + ";";
    sql += "PRAGMA user_version = 7;";
    for (int round : {1, 2}) {
        const Vorlan_Data_t record = test_record(round);
        sql += "INSERT INTO records (saved_ms, round, record) VALUES (" +
               std::to_string(test_saved_ms(round)) + ", " + std::to_string(round) + ", " +
               hex(&record, sizeof record) + ");";
    }
    const std::int64_t minute = window_start(test_saved_ms(0), Resolution::minute);
    TierWindow window(Resolution::minute, minute, std::nullopt);
    window.add(test_row(0));
    const HistoryRow made = window.finish(nullptr);
    const TierAggregate& a = *made.aggregate;
    const std::string numbers = encode_numbers(a), flags = encode_flags(a);
    // 60000 is the length of a minute window in ms. The five zeros are the line columns, from
    // line_records to round_ms_max, as test_row() sets no line figures; the zero after saved_ms is
    // the round.
    sql +=
        "INSERT INTO aggregates (resolution_ms, start_ms, records, restarts, rounds_broken, "
        "numbers, flags, line_records, requests, errors, round_ms_mean, round_ms_max, "
        "saved_ms, round, record, first_counters) VALUES (60000, " +
        std::to_string(minute) + ", " + std::to_string(a.records) + ", " +
        std::to_string(a.restarts) + ", " + std::to_string(a.rounds_broken) + ", " +
        hex(numbers.data(), numbers.size()) + ", " + hex(flags.data(), flags.size()) +
        ", 0, 0, 0, 0, 0, " + std::to_string(made.saved_ms) + ", 0, " +
        hex(&made.record, sizeof made.record) + ", " +
        hex(a.first_counters.data(), a.first_counters.size()) + ");";
    // Neither event names an owner, and the upgrade has to part them: the genset's start becomes
    // controller 0's, the thinning stays without a controller.
    sql += "INSERT INTO events (at_ms, kind, signal, confirmed_ms) VALUES (" +
           std::to_string(test_saved_ms(1)) + ", 'generator_start', '机组运行', " +
           std::to_string(test_saved_ms(1)) + ");";
    sql += "INSERT INTO events (at_ms, kind, signal, to_text, confirmed_ms) VALUES (" +
           std::to_string(test_saved_ms(2)) + ", 'history_thinned', '', 'dropped', " +
           std::to_string(test_saved_ms(2)) + ");";
    ASSERT_EQ(probe_execute(path, sql), "");
}

// The loop must read before it writes: opening for reading leaves the file at version 7, while
// opening for writing brings it to kVersion. What follows the loop works on the upgraded file.
TEST(StoreSlaves, AStoreFromBeforeControllersWereKeptIsControllerZerosAndUpgradesInPlace) {
    TempDir dir;
    const std::string path = dir.file("seven.db");
    make_version_7_store(path);
    // Read as it is, then brought up to date: the same answers both ways.
    for (HistoryStore::Mode mode : {HistoryStore::Mode::read, HistoryStore::Mode::write}) {
        SCOPED_TRACE(mode == HistoryStore::Mode::read ? "read as version 7" : "upgraded");
        HistoryStore store;
        const StoreResult opened = store.open(path, mode);
        ASSERT_TRUE(opened.ok()) << opened.message;
        std::string error;
        EXPECT_EQ(probe_number(path, "PRAGMA user_version", error),
                  mode == HistoryStore::Mode::read ? 7 : store_schema::kVersion)
            << error;
        EXPECT_EQ(controllers_of(store), std::vector<int>{0});
        const std::vector<HistoryRow> rows = rows_of(store, {});
        ASSERT_EQ(rows.size(), 3u);
        for (const HistoryRow& row : rows) {
            EXPECT_EQ(row.slave, 0);
            EXPECT_TRUE(is_test_record(row.record, row.round));
        }
        EXPECT_TRUE(rows.front().aggregate.has_value());
        EXPECT_EQ(rows_of(store, {std::nullopt, std::nullopt, 0}).size(), 3u);
        EXPECT_TRUE(rows_of(store, {std::nullopt, std::nullopt, 1}).empty());
        const std::vector<HistoryEvent> events = events_of(store, {});
        ASSERT_EQ(events.size(), 2u);
        // Of a controller that the store does not hold: the store's own event only.
        const std::vector<HistoryEvent> of_one = events_of(store, {std::nullopt, std::nullopt, 1});
        EXPECT_EQ(of_one, std::vector<HistoryEvent>{events.back()});
        EXPECT_EQ(of_one.front().kind, EventKind::history_thinned);
    }
    std::string error;
    // Asked of the table itself, since a read reports slave 0 for the store's own events as well,
    // which hides the NULL.
    EXPECT_EQ(probe_number(path, "SELECT count(*) FROM events WHERE slave IS NULL", error), 1)
        << error << ": the thinning is the store's own";

    // A controller of its own after the upgrade; a window of its own in the
    // same minute as the old one, which stays (one window a controller a minute).
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    // Round 3 lies in the minute of the old window, so thinning has to make a second window for
    // that minute instead of adding to the first.
    const Vorlan_Data_t record = test_record(3);
    ASSERT_TRUE(store
                    .save(test_saved_ms(3), 3, reinterpret_cast<const unsigned char*>(&record),
                          sizeof record, std::nullopt, {}, 3)
                    .ok());
    EXPECT_EQ(controllers_of(store), (std::vector<int>{0, 3}));
    thin_all(store, test_saved_ms(0) + 600'000);
    const std::vector<HistoryRow> windows = rows_of(store, {});
    ASSERT_EQ(windows.size(), 2u);
    for (const HistoryRow& row : windows) {
        SCOPED_TRACE("slave " + std::to_string(row.slave));
        ASSERT_TRUE(row.aggregate.has_value());
        EXPECT_EQ(row.aggregate->start_ms, window_start(test_saved_ms(0), Resolution::minute));
        // Controller 0's window starts out with round 0 and takes in raw records 1 and 2, which
        // makes 3; controller 3 has its one round.
        EXPECT_EQ(row.aggregate->records, row.slave == 0 ? 3 : 1)
            << "the old window merged with its controller's records, the new one apart";
        EXPECT_EQ(row.round, row.slave == 0 ? 2 : 3);
    }
}

// What each export writes of `range`, by its name.
std::vector<std::pair<std::string, std::string>> exports_of(const HistoryStore& store,
                                                            const TimeRange& range,
                                                            const std::string& dir) {
    using Export = std::function<StoreResult(OutputFile&)>;
    const CsvOptions csv{Zone::utc, false};
    const std::pair<const char*, Export> all[] = {
        {"records csv", [&](OutputFile& o) { return export_records_csv(store, range, csv, o); }},
        {"records jsonl", [&](OutputFile& o) { return export_records_jsonl(store, range, o); }},
        {"events csv", [&](OutputFile& o) { return export_events_csv(store, range, csv, o); }},
        {"events jsonl",
         [&](OutputFile& o) { return export_events_jsonl(store, range, Zone::utc, o); }},
    };
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [name, write] : all) {
        const std::string path = dir + "/export";
        OutputFile out;
        // The first failure stays in r and skips the steps after it. finish() has to come before
        // the file is read, so that the text is complete. The next export uses the same path.
        StoreResult r = out.create(path);
        if (r.ok()) r = write(out);
        if (r.ok()) r = out.finish();
        EXPECT_TRUE(r.ok()) << name << ": " << r.message;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        texts.emplace_back(name, text.str());
    }
    return texts;
}

// A newline at the end of the text adds no empty line, so the number of lines is the number of
// rows, plus the header in CSV.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A store of one controller exports as before, whatever its address; of
// two, every row and event says whose it is, also when one is asked for.
TEST(StoreSlaves, ExportsNameTheControllerOfEachRowOnlyWhenTheStoreHoldsSeveral) {
    TempDir dir;
    // Each controller's rounds a millisecond after the one before it.
    const auto fill = [](HistoryStore& store, const std::vector<int>& slaves) {
        // With addresses 1 and 2 the rows alternate 1, 2, 1, 2, 1, 2 in time, which is the order
        // expected of the exports below.
        for (int round = 1; round <= 3; ++round)
            for (std::size_t i = 0; i < slaves.size(); ++i) {
                const Vorlan_Data_t record = test_record(round);
                const std::int64_t at = test_saved_ms(round) + static_cast<std::int64_t>(i);
                ASSERT_TRUE(store
                                .save(at, round, reinterpret_cast<const unsigned char*>(&record),
                                      sizeof record, std::nullopt, {}, slaves[i])
                                .ok());
                if (round == 2) {
                    ASSERT_TRUE(
                        store.save_events({event_at(EventKind::line_lost, at, slaves[i])}).ok());
                }
            }
        ASSERT_TRUE(
            store.save_events({event_at(EventKind::history_thinned, test_saved_ms(3) + 50)}).ok());
    };
    // The same rows under address 0 and under 5: the same exports, byte for byte.
    HistoryStore zero, five, two;
    ASSERT_TRUE(zero.open(dir.file("zero.db"), HistoryStore::Mode::write).ok());
    ASSERT_TRUE(five.open(dir.file("five.db"), HistoryStore::Mode::write).ok());
    ASSERT_TRUE(two.open(dir.file("two.db"), HistoryStore::Mode::write).ok());
    fill(zero, {0});
    fill(five, {5});
    const auto of_zero = exports_of(zero, {}, dir.path());
    EXPECT_EQ(exports_of(five, {}, dir.path()), of_zero);
    EXPECT_EQ(exports_of(five, {std::nullopt, std::nullopt, 5}, dir.path()), of_zero);
    for (const auto& [name, text] : of_zero)
        EXPECT_EQ(text.find("slave"), std::string::npos) << name << ": " << text;
    fill(two, {1, 2});
    for (const std::optional<int> asked : {std::optional<int>(), std::optional<int>(2)}) {
        SCOPED_TRACE(asked ? "slave 2" : "all");
        for (const auto& [name, text] :
             exports_of(two, {std::nullopt, std::nullopt, asked}, dir.path())) {
            SCOPED_TRACE(name);
            const std::vector<std::string> lines = lines_of(text);
            const bool csv = name.find("csv") != std::string::npos;
            const bool events = name.find("events") != std::string::npos;
            // Records: three a controller; events: a loss each and the thinning.
            const std::size_t rows = events ? (asked ? 2u : 3u) : (asked ? 3u : 6u);
            ASSERT_EQ(lines.size(), rows + (csv ? 1 : 0)) << text;
            if (csv) {
                EXPECT_EQ(lines.front().rfind("slave,time,", 0), 0u) << lines.front();
            }
            std::vector<std::string> slaves;
            for (std::size_t i = csv ? 1 : 0; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                if (csv) {
                    slaves.push_back(line.substr(0, line.find(',')));
                    continue;
                }
                // The key with its quotes and colon is 8 characters, so the value starts at at + 8
                // and ends before the next comma or brace. A line without the key gives an empty
                // text, like the empty first field of a CSV line, so one list of expected values
                // serves both formats.
                const std::size_t at = line.find("\"slave\":");
                slaves.push_back(at == std::string::npos
                                     ? ""
                                     : line.substr(at + 8, line.find_first_of(",}", at) - at - 8));
            }
            const std::vector<std::string> expected =
                events ? (asked ? std::vector<std::string>{"2", ""}
                                : std::vector<std::string>{"1", "2", ""})
                       : (asked ? std::vector<std::string>{"2", "2", "2"}
                                : std::vector<std::string>{"1", "2", "1", "2", "1", "2"});
            EXPECT_EQ(slaves, expected) << text;
            if (!csv && !events) {
                EXPECT_EQ(lines.front().rfind("{\"slave\":", 0), 0u) << "as the host's --json";
            }
        }
    }
}

}  // namespace
