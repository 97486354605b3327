/*
 * Exercises the store from the outside: what it writes is checked by reading it back through
 * HistoryStore and by looking into the SQLite file with a separate probe, which shows ids,
 * versions and journal mode. Rounds are saved with a time and bytes that follow from the round
 * number, so expected rows can be computed anew. The tests take in ranges, refusals, events,
 * groups of saves, damaged rows, added rows and a reader beside a writer. Stores of versions 2 and
 * 3 are built in SQL, read unchanged and then opened for writing, which upgrades them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutboundQueue.h"
#include "tools/history/StoreSchema.h"
#include "tools/history/tests/EventPrint.h"
#include "tools/history/tests/TestRecords.h"

namespace {

StoreResult save_round(HistoryStore& store, std::int64_t round,
                       const std::optional<LineFigures>& line = std::nullopt,
                       const std::vector<HistoryEvent>& events = {}) {
    const Vorlan_Data_t record = test_record(round);
    return store.save(test_saved_ms(round), round, reinterpret_cast<const unsigned char*>(&record),
                      sizeof record, line, events);
}

// The default range has both ends open and reads the whole store. Checking the result keeps a read
// that broke off halfway from passing for a short list.
std::vector<HistoryEvent> events_of(const HistoryStore& store, const TimeRange& range = {}) {
    std::vector<HistoryEvent> events;
    const StoreResult result = store.read_events(range, [&](const HistoryEvent& event) {
        events.push_back(event);
        return true;
    });
    EXPECT_TRUE(result.ok()) << result.message;
    return events;
}

// Rows stay in the order they are read, and tests rely on it when they take rows[1] for round 2 or
// rows.back() for the newest round.
std::vector<HistoryRow> read_all(const HistoryStore& store, const TimeRange& range = {}) {
    std::vector<HistoryRow> rows;
    const StoreResult result = store.read_records(range, [&](const HistoryRow& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_TRUE(result.ok()) << result.message;
    return rows;
}

TEST(HistoryStore, CreatesTheFileAndKeepsEachRecordAsSaved) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    {
        HistoryStore store;
        const StoreResult opened = store.open(path, HistoryStore::Mode::write);
        ASSERT_TRUE(opened.ok()) << opened.message;
        ASSERT_TRUE(save_round(store, 1).ok());
        ASSERT_TRUE(save_round(store, 2, LineFigures{22, 3, 612.5}).ok());
    }
    {
        // Opened again it appends after what it holds.
        HistoryStore store;
        ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
        ASSERT_TRUE(save_round(store, 3).ok());
    }

    const ProbedStore probed = probe_store(path);
    ASSERT_EQ(probed.error, "");
    EXPECT_EQ(probed.integrity, "ok");
    EXPECT_EQ(probed.journal_mode, "wal");
    EXPECT_EQ(probed.user_version, store_schema::kVersion);
    // Written out as a number and not taken from store_schema, so a changed constant fails here:
    // stores already on disk carry this one.
    EXPECT_EQ(probed.application_id, 0x564C4853);
    ASSERT_EQ(probed.rows.size(), 3u);
    for (std::size_t i = 0; i < probed.rows.size(); ++i) {
        const ProbedRow& row = probed.rows[i];
        const auto round = static_cast<std::int64_t>(i + 1);
        // Ids count from 1 and go on after the reopening, so the id equals the round here.
        EXPECT_EQ(row.id, round);
        EXPECT_EQ(row.round, round);
        EXPECT_EQ(row.saved_ms, test_saved_ms(round));
        // Has to hold before the memcmp below, which reads 131 bytes from the row.
        ASSERT_EQ(row.record.size(), 131u);
        const Vorlan_Data_t expected = test_record(round);
        EXPECT_EQ(std::memcmp(row.record.data(), &expected, 131), 0) << "round " << round;
    }

    HistoryStore reader;
    ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
    const std::vector<HistoryRow> rows = read_all(reader);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].line);
    ASSERT_TRUE(rows[1].line);
    EXPECT_EQ(*rows[1].line, (LineFigures{22, 3, 612.5}));
    EXPECT_TRUE(is_test_record(rows[2].record, 3));
}

// The start belongs to the range and the end does not, so ranges laid end to end share no record
// and miss none. From round 3 to round 6 gives 3, 4, 5; with both ends 1 ms later, round 3 is out
// and round 6 is in.
TEST(HistoryStore, RangesAreHalfOpenOnTheSaveTime) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    for (std::int64_t round = 1; round <= 10; ++round) ASSERT_TRUE(save_round(store, round).ok());

    const struct {
        std::optional<std::int64_t> from, to;
        std::vector<std::int64_t> rounds;
    } cases[] = {
        {std::nullopt, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {test_saved_ms(3), test_saved_ms(6), {3, 4, 5}},
        {test_saved_ms(3) + 1, test_saved_ms(6) + 1, {4, 5, 6}},
        {test_saved_ms(9), std::nullopt, {9, 10}},
        {std::nullopt, test_saved_ms(2), {1}},
        {test_saved_ms(5), test_saved_ms(5), {}},
        {test_saved_ms(20), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + (c.from ? std::to_string(*c.from) : "-") + " to " +
                     (c.to ? std::to_string(*c.to) : "-"));
        std::vector<std::int64_t> rounds;
        for (const HistoryRow& row : read_all(store, {c.from, c.to})) rounds.push_back(row.round);
        EXPECT_EQ(rounds, c.rounds);
        // Starts at -1, so a count that was not written cannot pass for the 0 that two of the
        // cases expect.
        std::int64_t count = -1;
        ASSERT_TRUE(store.count_records({c.from, c.to}, count).ok());
        EXPECT_EQ(count, static_cast<std::int64_t>(c.rounds.size()));
    }
}

// A record is exactly 131 bytes. One byte too few, none at all, a null pointer with the right size
// and one byte too many are refused alike as bad_record, and no row is left behind.
TEST(HistoryStore, RefusesWhatIsNotOneRecordAndStoresNothingOfIt) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    const Vorlan_Data_t record = test_record(1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    const struct {
        const unsigned char* data;
        std::size_t size;
    } cases[] = {{bytes, 130}, {bytes, 0}, {nullptr, 131}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const StoreResult result = store.save(test_saved_ms(1), 1, c.data, c.size);
        EXPECT_EQ(result.outcome, StoreOutcome::bad_record);
        EXPECT_NE(result.message.find(path), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(std::to_string(c.size) + " bytes"), std::string::npos)
            << result.message;
    }
    // A buffer of its own with 132 bytes, so that the size given is true and a read of that size
    // stays inside it.
    std::vector<std::uint8_t> longer(bytes, bytes + 131);
    longer.push_back(0);
    EXPECT_EQ(store.save(test_saved_ms(1), 1, longer.data(), longer.size()).outcome,
              StoreOutcome::bad_record);
    EXPECT_TRUE(read_all(store).empty());
    // The store goes on after a refusal.
    EXPECT_TRUE(save_round(store, 2).ok());
}

// The cases run in the order listed, and the two on the empty file depend on it: the read must
// find it still empty and be refused before the write turns the same file into a store. The checks
// after the loop then look for changes that a refusal may have left.
TEST(HistoryStore, OpensOnlyItsOwnStores) {
    TempDir dir;
    const std::string text_file = dir.file("notes.txt");
    std::ofstream(text_file) << "not a database, only some text that is long enough to look at\n";
    const std::string foreign = dir.file("foreign.db");
    ASSERT_EQ(probe_execute(foreign, "CREATE TABLE t (x); INSERT INTO t VALUES (1);"), "");
    const std::string newer = dir.file("newer.db");
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(newer, HistoryStore::Mode::write).ok());
        ASSERT_TRUE(save_round(store, 1).ok());
    }
    // One above the current version stands for a store made by a later program: writing to it is
    // refused, while reading is allowed.
    const int later_version = store_schema::kVersion + 1;
    ASSERT_EQ(probe_execute(newer, "PRAGMA user_version = " + std::to_string(later_version)), "");
    const std::string empty = dir.file("empty.db");
    std::ofstream{empty};

    const struct {
        const char* name;
        std::string path;
        HistoryStore::Mode mode;
        StoreOutcome outcome;
    } cases[] = {
        {"text file", text_file, HistoryStore::Mode::write, StoreOutcome::not_a_store},
        {"text file, read", text_file, HistoryStore::Mode::read, StoreOutcome::not_a_store},
        {"another program's database", foreign, HistoryStore::Mode::write,
         StoreOutcome::not_a_store},
        {"a later version", newer, HistoryStore::Mode::write, StoreOutcome::newer_version},
        {"a later version, read", newer, HistoryStore::Mode::read, StoreOutcome::ok},
        {"an empty file, read", empty, HistoryStore::Mode::read, StoreOutcome::not_a_store},
        {"an empty file becomes a store", empty, HistoryStore::Mode::write, StoreOutcome::ok},
        {"missing, read", dir.file("missing.db"), HistoryStore::Mode::read,
         StoreOutcome::not_found},
        {"in a missing directory", dir.file("no/such/h.db"), HistoryStore::Mode::write,
         StoreOutcome::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryStore store;
        const StoreResult result = store.open(c.path, c.mode);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_EQ(store.is_open(), c.outcome == StoreOutcome::ok);
        if (c.outcome != StoreOutcome::ok) {
            // rfind with position 0 tests for a prefix: the message starts with the path and the
            // outcome's text, and details may follow.
            EXPECT_EQ(result.message.rfind(c.path + ": " + outcome_text(c.outcome), 0), 0u)
                << result.message;
        }
    }
    // Nothing was written into what was refused, not even its journal mode.
    std::string error;
    EXPECT_EQ(probe_number(foreign, "SELECT count(*) FROM sqlite_master", error), 1) << error;
    // SQLite's default mode is delete, while a store is switched to WAL, a setting that stays in
    // the file.
    EXPECT_EQ(probe_store(foreign).journal_mode, "delete");
    EXPECT_EQ(probe_number(newer, "PRAGMA user_version", error), later_version) << error;
    // SQLite can create a missing file when it opens one, so a failed read must be seen to leave
    // none behind.
    HistoryStore missing;
    missing.open(dir.file("missing.db"), HistoryStore::Mode::read);
    EXPECT_FALSE(std::ifstream(dir.file("missing.db")).good());
}

// Events reach the store in two ways: with a record, which sets their record_id, and on their own,
// which leaves it NULL. `state` and `stop` share one time, so they have to come back in the order
// they were saved.
TEST(HistoryStore, KeepsEventsBesideTheirRecords) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());

    HistoryEvent state;
    state.kind = EventKind::controller_state;
    state.at_ms = test_saved_ms(2);
    state.signal = "控制器运行状态";
    state.from = 0;
    state.to = 1;
    state.from_text = "待机";
    state.to_text = "预热";
    state.confirmed_ms = test_saved_ms(2) + 5'000;
    HistoryEvent stop;
    stop.kind = EventKind::generator_stop;
    stop.at_ms = test_saved_ms(2);
    stop.signal = "机组运行";
    stop.length_ms = 172'000;
    stop.run_counted_s = 171;
    stop.energy_counted = 1;
    HistoryEvent lost;
    lost.kind = EventKind::line_lost;
    lost.at_ms = test_saved_ms(3) + 500;
    lost.length_ms = 10'000;

    ASSERT_TRUE(save_round(store, 1).ok());
    ASSERT_TRUE(save_round(store, 2, std::nullopt, {state, stop}).ok());
    ASSERT_TRUE(store.save_events({lost}).ok());

    ASSERT_EQ(events_of(store), (std::vector<HistoryEvent>{state, stop, lost}));
    // No record was saved at round 3's time: events are ranged by their own at_ms, and `lost` lies
    // 500 ms after the start.
    EXPECT_EQ(events_of(store, {test_saved_ms(3), std::nullopt}), std::vector<HistoryEvent>{lost});

    std::string error;
    EXPECT_EQ(probe_number(path, "SELECT count(*) FROM events WHERE record_id = 2", error), 2)
        << error;
    EXPECT_EQ(probe_number(path, "SELECT count(*) FROM events WHERE record_id IS NULL", error), 1)
        << error;
}

// Saves in a group share one transaction: every event column goes in as a
// save of its own puts it, the outbox rows with their channel, and a save
// that fails takes only its own record, events and messages back.
TEST(HistoryStore, AGroupOfSavesKeepsEveryColumnAndLosesOnlyTheSaveThatFailed) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    {
        HistoryStore made;
        ASSERT_TRUE(made.open(path, HistoryStore::Mode::write).ok());
    }
    // The trigger needs the records table, hence the store made and closed above. RAISE(ABORT)
    // undoes the failing statement but leaves the transaction open, so round 2 is refused in the
    // middle of a group that can still go on.
    ASSERT_EQ(probe_execute(path,
                            "CREATE TRIGGER refuse_round_2 BEFORE INSERT ON records "
                            "WHEN NEW.round = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    // Events are queued for the channel `notify` with their kind as payload, so the queue shows
    // later which events got a message and in which order. This has to be set before the saves
    // that are to queue them.
    ASSERT_TRUE(
        store
            .queue_events({"notify", "http://127.0.0.1/in",
                           [](const HistoryEvent& e) { return event_kind_name(e.kind); }, nullptr})
            .ok());

    // Between them the events fill different columns: exercise figures, a register write, service
    // figures with a negative number of days, and a thinning's text. A value carried over from one
    // row to the next would show in the comparison.
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = test_saved_ms(1);
    run.confirmed_ms = run.at_ms;
    run.length_ms = 1'200'000;
    run.load_mean_kw = 41.5;
    run.load_peak_kw = 52;
    run.reached_normal = false;
    run.note = "started 70 min after the planned time";
    HistoryEvent write;
    write.kind = EventKind::register_write;
    write.at_ms = test_saved_ms(1) + 10;
    write.confirmed_ms = write.at_ms + 40;
    write.write = WriteRecord{"console 127.0.0.1:50312", 40, {7}, "refused", "not listed"};
    // A copy of `write` at round 2's time. If it outlived its save, the payloads would show
    // register_write twice.
    HistoryEvent lost_with_its_save = write;
    lost_with_its_save.at_ms = test_saved_ms(2);
    HistoryEvent due;
    due.kind = EventKind::service_due_soon;
    due.at_ms = test_saved_ms(3);
    due.service_left_s = 20 * 3600;
    due.service_days_left = -2;
    HistoryEvent thinned;
    thinned.kind = EventKind::history_thinned;
    thinned.at_ms = test_saved_ms(3) + 1;
    thinned.to_text = "to keep within 1 MiB: nothing more to thin";

    // From here to end_group() the saves share one transaction. The refused one has to be undone
    // inside it without losing round 1, saved before it, and without ending the group for round 3
    // and the events after it.
    ASSERT_TRUE(store.begin_group().ok());
    ASSERT_TRUE(save_round(store, 1, LineFigures{22, 0, 550.0}, {run, write}).ok());
    const StoreResult refused = save_round(store, 2, std::nullopt, {lost_with_its_save});
    EXPECT_FALSE(refused.ok()) << "the trigger refuses round 2";
    ASSERT_TRUE(save_round(store, 3).ok());
    ASSERT_TRUE(store.save_events({due, thinned}).ok());
    ASSERT_TRUE(store.in_group());
    const StoreResult committed = store.end_group();
    ASSERT_TRUE(committed.ok()) << committed.message;

    // A second store on the same file sees what was committed, not what the writer might still
    // hold.
    HistoryStore reader;
    ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
    std::vector<std::int64_t> rounds;
    for (const HistoryRow& row : read_all(reader)) rounds.push_back(row.round);
    EXPECT_EQ(rounds, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(events_of(reader), (std::vector<HistoryEvent>{run, write, due, thinned}));

    OutboundQueue notify;
    ASSERT_TRUE(notify.open(path, "notify").ok());
    std::vector<QueuedMessage> waiting;
    ASSERT_TRUE(notify.read_after(0, 10, waiting).ok());
    std::vector<std::string> payloads;
    for (const QueuedMessage& m : waiting) payloads.push_back(m.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"exercise_run", "register_write",
                                                  "service_due_soon", "history_thinned"}));
}

// A store as the version before the confirmation time made it: the steps up
// to version 2, with one event in it.
void make_version_2_store(const std::string& path) {
    std::string sql = std::string(store_schema::kSteps[0]) + store_schema::kSteps[1];
    sql += "PRAGMA application_id = " + std::to_string(store_schema::kApplicationId) + ";";
    sql += "PRAGMA user_version = 2;";
    sql +=
        "INSERT INTO events (at_ms, kind, signal, length_ms) "
        "VALUES (1709773530000, 'mains_return', '市电故障', 125000);";
    ASSERT_EQ(probe_execute(path, sql), "");
}

TEST(HistoryStore, AStoreFromBeforeTheConfirmationTimeIsReadAndBroughtUpToDate) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    make_version_2_store(path);
    // Mirrors the row that make_version_2_store() writes, with confirmed_ms left as it is by
    // default. The upgrade must not make up a time for it.
    HistoryEvent old;
    old.kind = EventKind::mains_return;
    old.at_ms = 1'709'773'530'000;
    old.signal = "市电故障";
    old.length_ms = 125'000;

    {
        // Read as it is, not changed.
        HistoryStore reader;
        const StoreResult opened = reader.open(path, HistoryStore::Mode::read);
        ASSERT_TRUE(opened.ok()) << opened.message;
        EXPECT_EQ(events_of(reader), std::vector<HistoryEvent>{old});
        std::string error;
        EXPECT_EQ(probe_number(path, "PRAGMA user_version", error), 2) << error;
    }
    HistoryStore store;
    const StoreResult opened = store.open(path, HistoryStore::Mode::write);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(probe_store(path).user_version, store_schema::kVersion);
    HistoryEvent confirmed = old;
    confirmed.at_ms += 60'000;
    confirmed.confirmed_ms = confirmed.at_ms + 5'000;
    ASSERT_TRUE(store.save_events({confirmed}).ok());
    EXPECT_EQ(events_of(store), (std::vector<HistoryEvent>{old, confirmed}))
        << "the old event has no confirmation time, the new one keeps its own";
}

// A store as the version before writes were recorded left it: an event
// confirmed, and a message for the broker still waiting.
void make_version_3_store(const std::string& path) {
    std::string sql =
        std::string(store_schema::kSteps[0]) + store_schema::kSteps[1] + store_schema::kSteps[2];
    sql += "PRAGMA application_id = " + std::to_string(store_schema::kApplicationId) + ";";
    sql += "PRAGMA user_version = 3;";
    sql +=
        "INSERT INTO events (at_ms, kind, signal, length_ms, confirmed_ms) "
        "VALUES (1709773530000, 'mains_return', '市电故障', 125000, 1709773535000);"
        "INSERT INTO outbox (queued_ms, topic, payload, retained, replaceable) "
        "VALUES (1709773535000, 'vorlan/1/event', '{\"kind\":\"mains_return\"}', 0, 0);";
    ASSERT_EQ(probe_execute(path, sql), "");
}

// The upgrade has to keep rows of two tables, events and outbox, while it makes room for register
// writes. The read before it must leave the file at version 3.
TEST(HistoryStore, AStoreOfTheVersionBeforeWritesKeepsItsEventsAndQueueAndTakesWrites) {
    TempDir dir;
    const std::string path = dir.file("v3.db");
    make_version_3_store(path);
    HistoryEvent old;
    old.kind = EventKind::mains_return;
    old.at_ms = 1'709'773'530'000;
    old.confirmed_ms = 1'709'773'535'000;
    old.signal = "市电故障";
    old.length_ms = 125'000;
    {
        HistoryStore reader;
        const StoreResult opened = reader.open(path, HistoryStore::Mode::read);
        ASSERT_TRUE(opened.ok()) << opened.message;
        EXPECT_EQ(events_of(reader), std::vector<HistoryEvent>{old});
        std::string error;
        EXPECT_EQ(probe_number(path, "PRAGMA user_version", error), 3) << error;
    }
    HistoryStore store;
    const StoreResult opened = store.open(path, HistoryStore::Mode::write);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(probe_store(path).user_version, store_schema::kVersion);
    HistoryEvent write;
    write.kind = EventKind::register_write;
    write.at_ms = old.at_ms + 60'000;
    write.confirmed_ms = write.at_ms + 40;
    write.write = WriteRecord{"command line", 50, {1, 2}, "not confirmed", "2 registers echoed"};
    ASSERT_TRUE(store.save_events({write}).ok());
    EXPECT_EQ(events_of(store), (std::vector<HistoryEvent>{old, write}));

    // The waiting message is the broker's, and only the broker's.
    OutboundQueue broker, other;
    ASSERT_TRUE(broker.open(path).ok());
    ASSERT_TRUE(other.open(path, "notify").ok());
    std::vector<QueuedMessage> waiting;
    ASSERT_TRUE(broker.read_after(0, 10, waiting).ok());
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].topic, "vorlan/1/event");
    // `waiting` still holds the broker's message, so an empty vector afterwards also shows that a
    // read replaces what was there.
    ASSERT_TRUE(other.read_after(0, 10, waiting).ok());
    EXPECT_TRUE(waiting.empty());
}

// Write values are read back only as they were stored: anything else is a
// damaged row, named, and the rest still read.
TEST(HistoryStore, AWriteWhoseValuesAreNotRegistersIsADamagedRow) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    HistoryEvent write;
    write.kind = EventKind::register_write;
    write.at_ms = 1;
    // Two values from 65534 on take the last two numbers that 16 bits can hold, so the '1,2,3'
    // below would run past the end.
    write.write = WriteRecord{"command line", 65534, {1, 2}, "confirmed", ""};
    std::vector<HistoryEvent> writes;
    for (int i = 0; i < 7; ++i) writes.push_back(write);
    ASSERT_TRUE(store.save_events(writes).ok());
    // In turn: a comma with nothing after it, no value at all, a number past 65535, a leading
    // zero, a wrong separator, and one value too many.
    const char* damages[] = {"'1,'", "''", "'65536'", "'01'", "'1;2'", "'1,2,3'"};
    for (std::size_t i = 0; i < std::size(damages); ++i)
        ASSERT_EQ(
            probe_execute(path, "UPDATE events SET write_values = " + std::string(damages[i]) +
                                    " WHERE id = " + std::to_string(i + 1)),
            "");
    std::vector<std::string> named;
    // Has to be set before the read, which is when the damage is found.
    store.watch_damage([&](const DamagedRow& row) { named.push_back(row.what); });
    EXPECT_EQ(events_of(store), std::vector<HistoryEvent>{write}) << "the one left whole";
    EXPECT_EQ(named.size(), std::size(damages));
}

// Round 2 is in the store already, so three of the four rows are new: rounds 1 and 3, and the one
// with round 2's time but other bytes. Adding the same rows again must change nothing.
TEST(HistoryStore, AddsRowsFromElsewhereOnce) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    ASSERT_TRUE(save_round(store, 2).ok());
    std::vector<HistoryRow> rows;
    for (std::int64_t round = 1; round <= 3; ++round) {
        HistoryRow row;
        row.saved_ms = test_saved_ms(round);
        row.round = round;
        row.record = test_record(round);
        rows.push_back(row);
    }
    // The same time and round with other bytes is another record.
    rows.push_back(rows[1]);
    rows.back().record = test_record(99);

    std::size_t added = 0;
    ASSERT_TRUE(store.add_rows(rows, added).ok());
    EXPECT_EQ(added, 3u);
    ASSERT_TRUE(store.add_rows(rows, added).ok());
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(read_all(store).size(), 4u);
}

// The reader is opened once and kept through the 19 saves that follow. Each read has to see the
// newest commit, so an earlier read must not hold an old snapshot open. WAL lets a reader and a
// writer work on the file at once.
TEST(HistoryStore, AReaderSeesEveryCommittedRecordWhileTheWriterGoesOn) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    HistoryStore writer;
    ASSERT_TRUE(writer.open(path, HistoryStore::Mode::write).ok());
    HistoryStore reader;
    ASSERT_TRUE(save_round(writer, 1).ok());
    ASSERT_TRUE(reader.open(path, HistoryStore::Mode::read).ok());
    for (std::int64_t round = 2; round <= 20; ++round) {
        ASSERT_TRUE(save_round(writer, round).ok());
        const std::vector<HistoryRow> rows = read_all(reader);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(round));
        EXPECT_TRUE(is_test_record(rows.back().record, round));
    }
    // A reader does not write.
    EXPECT_EQ(save_round(reader, 21).outcome, StoreOutcome::read_only);
}

}  // namespace
