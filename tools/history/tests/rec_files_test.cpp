/*
 * Checks the bridge between the history database and single-record files, whose names carry the
 * save time and round and whose bytes are the raw record. Names are tested alone first, in fixed
 * time zones. Then records travel from a store to files and into a second store, where ids, times,
 * rounds and bytes have to match, and hand-made directories check what an import derives, skips or
 * refuses. A guard holds the time zone for the length of a scope, since names are written, and
 * names without an offset read, in local time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/RecFiles.h"
#include "tools/history/tests/TestRecords.h"

namespace {

// 2024-03-07 01:05:02.123 UTC
constexpr std::int64_t kMarch7 = 1'709'773'502'123;
// 2024-07-01 16:00:00.000 UTC, summer time in the US
constexpr std::int64_t kJuly1 = 1'719'849'600'000;

// The offset in a name is that of the saved moment: the same zone gives -0500 in March and -0400
// in July. Adding 8 hours to 01:05:02.123 UTC gives 09:05:02.123, while taking off 5 falls back to
// the day before. Rounds are padded to six digits, but a longer one is kept whole.
TEST(RecFileNames, CarryTheLocalTimeWithItsOffsetAndReadBackExactly) {
    const struct {
        const char* zone;
        std::int64_t saved_ms;
        std::int64_t round;
        const char* name;
    } cases[] = {
        {kChinaTime, kMarch7, 4, "20240307-090502.123+0800-000004.rec"},
        {kUsEastern, kMarch7, 4, "20240306-200502.123-0500-000004.rec"},
        {kUsEastern, kJuly1, 1234567, "20240701-120000.000-0400-1234567.rec"},
        {"UTC0", kMarch7, 0, "20240307-010502.123+0000-000000.rec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoneGuard zone(c.zone);
        EXPECT_EQ(rec_file_name(c.saved_ms, c.round), c.name);
        const auto parsed = parse_rec_file_name(c.name);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->saved_ms, c.saved_ms);
        EXPECT_EQ(parsed->round, c.round);
    }
    // Read in another zone, an offset still gives the same moment.
    const ZoneGuard zone(kUsEastern);
    // 09:05:02.123 less the 8 hours in the name is 01:05:02.123 UTC; the zone of the reader plays
    // no part.
    EXPECT_EQ(parse_rec_file_name("20240307-090502.123+0800-000004.rec")->saved_ms, kMarch7);
}

TEST(RecFileNames, NamesWithoutAnOffsetAreLocalTimeAndOthersAreNoRecords) {
    const ZoneGuard zone(kChinaTime);
    // Without an offset the moment depends on the zone set above: only at +0800 is 09:05:02.123
    // equal to kMarch7.
    const auto legacy = parse_rec_file_name("20240307-090502.123-000004.rec");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->saved_ms, kMarch7);
    EXPECT_EQ(legacy->round, 4);

    // The names fail in different ways, among them text after .rec, a missing round or missing
    // milliseconds, month 13, hour 25, an offset of 25 hours, a letter in the round and a date of
    // seven digits.
    for (const char* name :
         {"20240307-090502.123+0800-000004.rec.part", "readme.txt", ".rec",
          "20240307-090502.123.rec", "20240307-090502-000004.rec",
          "20241307-090502.123+0800-000004.rec", "20240307-250502.123-000004.rec",
          "20240307-090502.123+2500-000004.rec", "20240307-090502.123+0800-.rec",
          "20240307-090502.123+0800-00x004.rec", "2024037-090502.123-000004.rec"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_rec_file_name(name));
    }
}

std::vector<HistoryRow> rows_of(const HistoryStore& store) {
    std::vector<HistoryRow> rows;
    EXPECT_TRUE(store
                    .read_records({},
                                  [&](const HistoryRow& row) {
                                      rows.push_back(row);
                                      return true;
                                  })
                    .ok());
    return rows;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecFiles, ExportedAndImportedBackTheRowsAreTheSame) {
    const ZoneGuard zone(kUsEastern);
    TempDir dir;
    HistoryStore original;
    ASSERT_TRUE(original.open(dir.file("a.db"), HistoryStore::Mode::write).ok());
    // A day apart across the change to summer time, with milliseconds.
    for (std::int64_t round = 1; round <= 40; ++round) {
        const Vorlan_Data_t record = test_record(round);
        // Rounds are an hour and 7 ms apart. Round 14 is 01:00:00.098 local time at -0500 and
        // round 15 is 03:00:00.105 at -0400, so a wrong offset on either side of the change would
        // show as a shifted time after the import.
        const std::int64_t saved = 1'710'000'000'000 + round * 3'600'000 + round * 7;
        ASSERT_TRUE(
            original
                .save(saved, round, reinterpret_cast<const unsigned char*>(&record), sizeof record)
                .ok());
    }
    const std::string files = dir.file("rec");
    std::size_t written = 0;
    std::vector<std::size_t> progress;
    const StoreResult exported =
        export_rec_files(original, {}, files, written, [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, 40u);
            progress.push_back(done);
        });
    ASSERT_TRUE(exported.ok()) << exported.message;
    EXPECT_EQ(written, 40u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 40u);

    const std::vector<HistoryRow> rows = rows_of(original);
    std::vector<std::string> expected_names;
    for (const HistoryRow& row : rows)
        expected_names.push_back(rec_file_name(row.saved_ms, row.round));
    std::sort(expected_names.begin(), expected_names.end());
    // Comparing the full listing also shows that no unfinished or extra file is left in the
    // directory.
    ASSERT_EQ(names_in(files), expected_names);
    for (const std::string& name : expected_names)
        EXPECT_EQ(std::filesystem::file_size(files + "/" + name), 131u) << name;

    HistoryStore copy;
    ASSERT_TRUE(copy.open(dir.file("b.db"), HistoryStore::Mode::write).ok());
    ImportReport report;
    std::vector<std::string> skipped;
    auto note = [&](const std::string& path, const std::string& why) {
        skipped.push_back(path + ": " + why);
    };
    ASSERT_TRUE(import_rec_files(copy, files, report, note).ok());
    EXPECT_EQ(report.added, 40u);
    EXPECT_EQ(report.skipped, 0u);
    const std::vector<HistoryRow> back = rows_of(copy);
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Equal ids mean that the import added the records in the order in which they were first
        // saved, as the copy started empty.
        EXPECT_EQ(back[i].id, rows[i].id);
        EXPECT_EQ(back[i].saved_ms, rows[i].saved_ms);
        EXPECT_EQ(back[i].round, rows[i].round);
        EXPECT_TRUE(is_test_record(back[i].record, rows[i].round));
    }

    // Once more: nothing new, nothing twice.
    ASSERT_TRUE(import_rec_files(copy, files, report, note).ok());
    // The report holds this call's figures alone: added is 0, not still 40, and the files count as
    // already stored.
    EXPECT_EQ(report.added, 0u);
    EXPECT_EQ(report.already_stored, 40u);
    EXPECT_EQ(rows_of(copy).size(), 40u);
    EXPECT_EQ(skipped, std::vector<std::string>{});

    // A range exports only its records.
    const std::string some = dir.file("some");
    // The end of the range is exclusive: rows 10, 11 and 12 are written, row 13 is not, and
    // written is set to 3 rather than added to the 40 from before.
    ASSERT_TRUE(
        export_rec_files(original, {rows[10].saved_ms, rows[13].saved_ms}, some, written).ok());
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(names_in(some).size(), 3u);
}

// Records of two runs, as files: the events an import derives are the ones
// each run showed, a run's first record its baseline, and a gap within a run
// the line's loss and return.
TEST(RecFiles, ImportDerivesTheEventsOfEachRunFromItsRecords) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    const std::string files = dir.file("rec");
    std::filesystem::create_directory(files);
    constexpr std::int64_t t0 = kMarch7;
    // A round that falls back to 1 starts a new run, so the 80 seconds between the third and
    // fourth record are no line loss. Within the first run 19 seconds pass between rounds 2 and 3.
    const struct {
        std::int64_t saved_ms, round;
        bool mains_failure;
    } records[] = {
        {t0, 1, false},           {t0 + 1'000, 2, true},   {t0 + 20'000, 3, true},
        {t0 + 100'000, 1, false}, {t0 + 101'000, 2, true},
    };
    for (const auto& r : records) {
        // All zero but for the mains flag, so no other field can change between records and cause
        // an event.
        Vorlan_Data_t record{};
        record.mains_failure = r.mains_failure ? 1 : 0;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the import reads it.
        std::ofstream(files + "/" + rec_file_name(r.saved_ms, r.round), std::ios::binary)
            .write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    ImportReport report;
    ASSERT_TRUE(import_rec_files(store, files, report, {}, {},
                                 {std::chrono::seconds(10), 0, ConfirmDelays::none()})
                    .ok());
    EXPECT_EQ(report.added, 5u);

    // With a limit of 10 seconds, the last record at t0 + 1,000 makes the loss fall at t0 + 11,000
    // with length 10,000. The next record ends it at t0 + 20,000, which is 19,000 after the last
    // one heard. The failure still present in that record adds no second event.
    const struct {
        EventKind kind;
        std::int64_t at_ms;
        std::optional<std::int64_t> length_ms;
    } expected[] = {
        {EventKind::mains_failure, t0 + 1'000, std::nullopt},
        {EventKind::line_lost, t0 + 11'000, 10'000},
        {EventKind::line_restored, t0 + 20'000, 19'000},
        {EventKind::mains_failure, t0 + 101'000, std::nullopt},
    };
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(store
                    .read_events({},
                                 [&](const HistoryEvent& e) {
                                     events.push_back(e);
                                     return true;
                                 })
                    .ok());
    EXPECT_EQ(report.events, events.size());
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(event_line(events[i], Zone::utc));
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].at_ms, expected[i].at_ms);
        EXPECT_EQ(events[i].length_ms, expected[i].length_ms);
    }

    // Imported again, nothing is stored twice.
    ASSERT_TRUE(import_rec_files(store, files, report, {}).ok());
    EXPECT_EQ(report.events, 0u);
}

TEST(RecFiles, ImportNamesEveryEntryItSkipsAndReadsNothingButRecords) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    const std::string files = dir.file("rec");
    ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
    // Round 7's record, and a byte more for the file that is too long.
    std::vector<char> bytes(sizeof(Vorlan_Data_t) + 1);
    const Vorlan_Data_t record = test_record(7);
    std::memcpy(bytes.data(), &record, sizeof record);
    // Writes the first size bytes of the buffer: 130 cuts the record short, 132 adds the spare
    // zero byte.
    auto put = [&](const std::string& name, std::size_t size) {
        std::ofstream(files + "/" + name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
    };
    put("20240307-090502.123+0800-000007.rec", 131);
    put("20240307-090503.123+0800-000008.rec", 130);
    put("20240307-090504.123+0800-000009.rec", 132);
    put("20240307-090505.123+0800-000010.rec.part", 131);
    put("notes.txt", 10);
    ASSERT_EQ(::mkdir((files + "/20240307-090506.123+0800-000011.rec").c_str(), 0755), 0);
    // Reading a FIFO without a writer would block and /dev/zero never ends, so the import has to
    // tell what an entry is before reading it, however good its name.
    ASSERT_EQ(::mkfifo((files + "/20240307-090507.123+0800-000012.rec").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (files + "/20240307-090508.123+0800-000013.rec").c_str()), 0);

    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    ImportReport report;
    std::map<std::string, std::string> skipped;
    ASSERT_TRUE(import_rec_files(store, files, report,
                                 [&](const std::string& path, const std::string& why) {
                                     // Keyed by file name, since directory entries come in no
                                     // fixed order. A second report for one file would overwrite
                                     // the first, and the skipped count of 7 guards against that.
                                     skipped[std::filesystem::path(path).filename().string()] = why;
                                 })
                    .ok());
    EXPECT_EQ(report.added, 1u);
    EXPECT_EQ(report.skipped, 7u);
    const std::map<std::string, std::string> expected = {
        {"20240307-090503.123+0800-000008.rec", "130 bytes, a record has 131"},
        {"20240307-090504.123+0800-000009.rec", "132 bytes, a record has 131"},
        {"20240307-090505.123+0800-000010.rec.part", "not named <time>-<round>.rec"},
        {"notes.txt", "not named <time>-<round>.rec"},
        {"20240307-090506.123+0800-000011.rec", "not a regular file"},
        {"20240307-090507.123+0800-000012.rec", "not a regular file"},
        {"20240307-090508.123+0800-000013.rec", "not a regular file"},
    };
    EXPECT_EQ(skipped, expected);
    const std::vector<HistoryRow> rows = rows_of(store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].round, 7);
    EXPECT_EQ(rows[0].saved_ms, kMarch7);
    EXPECT_TRUE(is_test_record(rows[0].record, 7));

    ImportReport none;
    // A missing directory is an error of its own, not an import of nothing.
    EXPECT_EQ(import_rec_files(store, dir.file("missing"), none, {}).outcome,
              StoreOutcome::not_found);
}

}  // namespace
