/*
 * Checks that the history tools spell stored records and events as expected, with the driver's own
 * snapshot text as the yardstick for records. Golden, pseudo-random and simulated records are
 * rendered both by the tools and by the driver, then compared as whole texts or column by column.
 * The export tests fill a store in a temporary directory, take an output file from create through
 * the export to finish, and read the finished file back. CSV goes through a small parser kept
 * here, so the checks see cells and not the quoting. Events reach the store either through the
 * recorder or directly.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DriverSnapshot.h"
#include "tests/support/FixtureText.h"
#include "tests/support/ScenarioRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/CsvField.h"
#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/RecordCsv.h"
#include "tools/history/SnapshotLine.h"
#include "tools/sim/Scenario.h"
#include "vorlan/signal_names.h"
#include "vorlan/snapshot_members.h"

namespace {

// The golden records of the driver's own snapshot tests.
std::vector<Vorlan_Data_t> golden_records() {
    // The order matters: the first snapshot test takes index 1 as the "distinctive" record and
    // compares it with that fixture's JSON.
    std::vector<Vorlan_Data_t> records;
    for (const char* name : {"zero", "distinctive", "past_enum_ends", "enum_extremes"})
        records.push_back(record_from_hex(
            read_file(std::string(VORLAN_FIXTURES_DIR "/snapshot/") + name + ".record.hex")));
    return records;
}

// Records that reach every rule's corners: alarm and yes/no bytes of 0, 1, 2
// and 255, words at the tenths' rounding points, the ends of the counters
// and enumerations, stamps with one- and two-digit fields. A fixed seed.
std::vector<Vorlan_Data_t> varied_records(std::size_t count) {
    // The standard fixes the output of mt19937 for a given seed, so a record index in a failure
    // message names the same record on the next run. Adding or removing a draw anywhere below
    // changes the values that follow it.
    std::mt19937 random(131);
    // The corner values stay reachable although picks divisible by 4 take another branch: picks 6,
    // 1, 2, 3, 10 and 5 select entries 0 to 5 in turn.
    const std::uint8_t bytes[] = {0, 1, 2, 255, 0, 1};
    const std::uint16_t words[] = {0, 1, 14, 15, 241, 245, 499, 500, 2305, 32767, 32768, 65535};
    std::vector<Vorlan_Data_t> records;
    for (std::size_t n = 0; n < count; ++n) {
        Vorlan_Data_t record{};
        // Filling the record through its bytes allows values that no enumeration or yes/no member
        // would normally hold. The offsets below therefore depend on the record's layout and must
        // move with it.
        auto* raw = reinterpret_cast<std::uint8_t*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i) {
            const bool coil = i >= 4 && i < 48;
            const auto pick = random();
            if (coil)
                raw[i] = pick % 4 == 0 ? static_cast<std::uint8_t>(random())
                                       : bytes[pick % std::size(bytes)];
            else
                raw[i] = static_cast<std::uint8_t>(random());
        }
        // Overwrites what the loop above put at offsets 48 to 123, two bytes at a time, which
        // makes 38 words. The bytes before and after this range keep their first values.
        for (std::size_t offset = 48; offset < 124; offset += 2) {
            const auto pick = random();
            const std::uint16_t word = pick % 3 == 0 ? static_cast<std::uint16_t>(random())
                                                     : words[pick % std::size(words)];
            // The low byte goes first: 2305 is 0x0901, so 0x01 is stored and then 0x09.
            raw[offset] = static_cast<std::uint8_t>(word & 0xff);
            raw[offset + 1] = static_cast<std::uint8_t>(word >> 8);
        }
        records.push_back(record);
    }
    return records;
}

// Compares complete texts and not parsed values, so a difference in member order, spacing or
// number spelling fails as well.
TEST(SnapshotLine, IsTheDriversOwnTextByteForByte) {
    std::vector<Vorlan_Data_t> records = golden_records();
    const std::vector<Vorlan_Data_t> varied = varied_records(2000);
    records.insert(records.end(), varied.begin(), varied.end());
    DriverSnapshot driver;
    SnapshotLine line;
    std::size_t differing = 0;
    // Gives up after three differing records, since a single wrong rule could otherwise print
    // thousands of long lines.
    for (std::size_t i = 0; i < records.size() && differing < 3; ++i) {
        std::string ours;
        // append adds to the end of the string, so each record needs a fresh one. The SnapshotLine
        // itself is reused on purpose: anything left over from an earlier record would show up as
        // a difference.
        line.append(records[i], ours);
        const std::string theirs = driver.text(records[i]);
        if (ours == theirs) continue;
        ++differing;
        ADD_FAILURE() << "record " << i << "\nours:   " << ours << "theirs: " << theirs;
    }
    // And exactly the golden text of the driver's own tests.
    std::string distinctive;
    line.append(records[1], distinctive);
    EXPECT_EQ(distinctive, read_file(VORLAN_FIXTURES_DIR "/snapshot/distinctive.json"));
}

// Each text member driven on its own through every value that picks a text
// of it (and the values past them), in an otherwise zero record: a text the
// second renderer picks apart from the driver's rule is caught by name.
TEST(SnapshotLine, ShowsEveryTextOfEveryMemberAsTheDriverDoes) {
    DriverSnapshot driver;
    SnapshotLine line;
    for (const SnapshotMember& member : kSnapshotMembers) {
        // Members that have no texts to choose from, such as plain numbers, are left to the
        // byte-for-byte test above.
        if (text_choices(member) == 0) continue;
        SCOPED_TRACE(member.key);
        std::vector<unsigned> values = {0, 1, 2, 255};
        if (member.rule == SnapshotRule::enumeration) {
            values.clear();
            // Runs through the valid range and two values past the last text. With a count of 4
            // the values are 0 to 5, and 65535 follows as the far end.
            for (unsigned v = 0; v <= member.texts->count + 1; ++v) values.push_back(v);
            values.push_back(65535);
        }
        std::set<std::string> shown;
        for (const unsigned value : values) {
            SCOPED_TRACE(value);
            Vorlan_Data_t record{};
            auto* raw = reinterpret_cast<std::uint8_t*>(&record);
            raw[member.offset] = static_cast<std::uint8_t>(value & 0xff);
            // A one-byte member receives only the low byte, so its neighbour stays zero and the
            // record differs from zero in this member alone.
            if (member.width == 2) raw[member.offset + 1] = static_cast<std::uint8_t>(value >> 8);
            std::string ours;
            line.append(record, ours);
            const std::string theirs = driver.text(record);
            EXPECT_EQ(ours, theirs);
            Json::Value parsed;
            // The shown text is taken from the driver's line, which keeps the coverage check below
            // independent of the renderer under test.
            ASSERT_TRUE(Json::Reader().parse(theirs, parsed));
            shown.insert(parsed[member.key].asString());
        }
        std::set<std::string> texts;
        for (std::size_t c = 0; c < text_choices(member); ++c) texts.insert(choice_text(member, c));
        // Equality of the sets works in both directions: a listed text that no value produced
        // fails, and so does a produced text that is not in the list.
        EXPECT_EQ(shown, texts) << "every text the member can show was shown";
    }
}

// A store of the scenario's records, stamped as the driver stamps them, and
// the goldens and some varied records after them.
std::vector<Vorlan_Data_t> fill_store(HistoryStore& store, std::int64_t first_saved_ms) {
    // The returned vector has the order of saving, so index i is round i + 1 in the store. The
    // scenario gives indices 0 to 59, the goldens 60 to 63 and the varied records 64 to 103.
    std::vector<Vorlan_Data_t> records;
    sim::Scenario scenario(5);
    for (int i = 0; i < 60; ++i) {
        scenario.advance();
        Vorlan_Data_t record = record_of_image(scenario.render());
        // Stamps advance by 5 seconds a record: i = 13 gives minute 1 and second 5. The save times
        // below advance by 1 second, so an export that mixed up the two clocks would be noticed.
        // The casts are needed because braces refuse to narrow an int that is not a constant.
        record.update_time = ttime_t{2024,
                                     3,
                                     7,
                                     9,
                                     static_cast<std::uint8_t>(i / 12),
                                     static_cast<std::uint8_t>(i * 5 % 60)};
        records.push_back(record);
    }
    for (const auto& more : {golden_records(), varied_records(40)})
        records.insert(records.end(), more.begin(), more.end());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The extra 250 ms makes the milliseconds visible in exported times and keeps the records
        // off the whole-second bounds that the range test uses.
        const StoreResult saved =
            store.save(first_saved_ms + static_cast<std::int64_t>(i) * 1000 + 250,
                       static_cast<std::int64_t>(i + 1),
                       reinterpret_cast<const unsigned char*>(&records[i]), sizeof records[i]);
        EXPECT_TRUE(saved.ok()) << saved.message;
    }
    return records;
}

constexpr std::int64_t kMarch7 = 1'709'773'502'000;  // 2024-03-07 01:05:02 UTC

// What an export wrote into a file of its own.
std::string exported(const std::string& path,
                     const std::function<StoreResult(OutputFile&)>& export_into) {
    // Each step runs only if the one before succeeded, and the first failure is the one reported.
    // finish has to come before the read, because until then nothing exists under the final path.
    // The check is an EXPECT since ASSERT cannot be used in a function that returns a value.
    OutputFile out;
    StoreResult result = out.create(path);
    if (result.ok()) result = export_into(out);
    if (result.ok()) result = out.finish();
    EXPECT_TRUE(result.ok()) << result.message;
    return read_file(path);
}

// Gives each test its own store of 104 records, along with the same records in memory to compare
// against.
class RecordExport : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // store that did not open.
        ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
        records = fill_store(store, kMarch7);
    }

    // Declared before the store so that it is destroyed after it: the directory must outlive the
    // database file that is open inside it.
    TempDir dir;
    HistoryStore store;
    std::vector<Vorlan_Data_t> records;
    DriverSnapshot driver;
};

TEST_F(RecordExport, JsonLinesAreTheDriversTextsOfEachRecordInTimeOrder) {
    std::size_t last_done = 0;
    const std::string all = exported(dir.file("out.jsonl"), [&](OutputFile& out) {
        // The empty range selects the whole store. The callback reports progress, and its last
        // call has to reach the total.
        return export_records_jsonl(store, {}, out, [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, records.size());
            last_done = done;
        });
    });
    EXPECT_EQ(last_done, records.size());
    std::string expected;
    for (const Vorlan_Data_t& record : records) expected += driver.text(record);
    // A plain comparison inside EXPECT_TRUE keeps both complete exports out of the failure
    // message.
    EXPECT_TRUE(all == expected) << "the export differs from the driver's texts";

    // A range: records 10 to 19.
    const std::string part = exported(dir.file("part.jsonl"), [&](OutputFile& out) {
        // Record i is saved at i seconds and 250 ms after the start, so record 10 at 10.250 s is
        // the first inside and record 19 at 19.250 s the last. Record 20 at 20.250 s is already
        // outside.
        return export_records_jsonl(store, {kMarch7 + 10'000, kMarch7 + 20'000}, out);
    });
    expected.clear();
    for (std::size_t i = 10; i < 20; ++i) expected += driver.text(records[i]);
    EXPECT_TRUE(part == expected);
}

// RFC 4180 rows, the way a spreadsheet program reads them.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // Starts with one open row, and each CRLF closes a row and opens the next. Text that ends
    // properly therefore leaves one empty row at the end, which is dropped before returning.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, and the extra step skips its second
            // half. This has to be tested before the single quote, which ends the quoted part.
            // Commas and line breaks in here are ordinary text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR followed by LF ends a row. A lone CR or LF outside quotes falls through to
            // the last branch and stays in the field.
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // If the final CRLF were absent, the last cell would still be in field, or earlier cells in
    // the open row, and this would report it.
    EXPECT_TRUE(field.empty() && rows.back().empty()) << "the last row has no CRLF";
    rows.pop_back();
    return rows;
}

// The driver's 801 text without "AlertArray", so that each top-level key
// is in it once; and the token after `"key":` there, exactly as written.
std::string top_level_of(const std::string& text) {
    // The first closing brace after the key ends the object, which works because it holds no
    // nested objects. The commas on both sides remain, so {"A":1,"AlertArray":{"x":0},"B":2}
    // becomes {"A":1,,"B":2}: good enough for finding tokens, but no longer JSON to parse.
    const std::size_t start = text.find("\"AlertArray\":{");
    const std::size_t end = text.find('}', start);
    return text.substr(0, start) + text.substr(end + 1);
}

// Takes the characters from behind the colon to the next comma or closing brace. In {"a":12,"b":3}
// the key "a" is found at 1, the token starts at 5 and ends before the comma at 7, giving 12. That
// suits numbers, while a string with a comma in it would be cut short. A missing key yields a
// marker that no cell equals.
std::string token_after(const std::string& text, const std::string& quoted_key) {
    const std::size_t at = text.find(quoted_key + ":");
    if (at == std::string::npos) return "<missing " + quoted_key + ">";
    const std::size_t from = at + quoted_key.size() + 1;
    return text.substr(from, text.find_first_of(",}", from) - from);
}

// The surrounding quotes belong to the search text, so a key cannot match the tail of a longer
// one.
std::string quoted(const std::string& key) { return Json::valueToQuotedString(key.c_str()); }

// A number column as the tools spell it: the driver's value, exactly, with
// one decimal for a member in tenths and none for a whole one.
std::string tools_spelling(const Json::Value& driver_value, SnapshotRule rule) {
    char text[32];
    // The fixed number of decimals hides the noise of binary fractions: a value parsed as
    // 27.100000381 is still spelled 27.1.
    std::snprintf(text, sizeof text, rule == SnapshotRule::tenths ? "%.1f" : "%.0f",
                  driver_value.asDouble());
    return text;
}

TEST_F(RecordExport, CsvHoldsWhatTheDriversTextShowsUnderItsSignalNames) {
    // Zone::local depends on the process's time zone. The +08:00 times expected at the end hold
    // only while this guard is in place.
    const ZoneGuard zone(kChinaTime);
    const std::string text = exported(dir.file("out.csv"), [&](OutputFile& out) {
        return export_records_csv(store, {}, CsvOptions{Zone::local, true}, out);
    });
    ASSERT_EQ(text.rfind(kUtf8Bom, 0), 0u) << "no byte-order mark";
    // The byte-order mark takes three bytes in UTF-8. Left in, it would become part of the first
    // header cell.
    const auto rows = read_csv(text.substr(3));
    ASSERT_EQ(rows.size(), records.size() + 1);
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), 2u + 80 + 1) << "each member once, the flags not repeated";
    EXPECT_EQ(header[0], "time");
    EXPECT_EQ(header[1], "round");
    EXPECT_EQ(header.back(), "resolution");
    const std::size_t members_end = header.size() - 1;

    // The columns are the document's members, "AlertArray" (the flags again)
    // left out, each under its name and, where it has one, its unit.
    EXPECT_NE(
        std::find(header.begin(), header.end(), std::string(signal_name::battery_voltage) + " (V)"),
        header.end());
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(driver.text(records[0]), document));
    std::vector<std::string> members;
    // Cuts the unit off at " (", so a header such as "name (V)" is compared by its name alone.
    for (std::size_t i = 2; i < members_end; ++i)
        members.push_back(header[i].substr(0, header[i].find(" (")));
    std::vector<std::string> document_members = document.getMemberNames();
    document_members.erase(
        std::find(document_members.begin(), document_members.end(), "AlertArray"));
    // Only the header names need sorting, because getMemberNames returns the keys in the sorted
    // order of the JSON object. The order of the columns themselves is checked per row below.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, document_members);

    for (std::size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        const std::vector<std::string>& row = rows[r + 1];
        ASSERT_EQ(row.size(), header.size());
        EXPECT_EQ(row[1], std::to_string(r + 1));
        const std::string theirs = driver.text(records[r]);
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(theirs, parsed));
        const std::string top = top_level_of(theirs);
        EXPECT_EQ(row.back(), "raw") << "every record as saved";
        for (std::size_t i = 2; i < members_end; ++i) {
            SCOPED_TRACE(header[i]);
            // Columns 0 and 1 are the time and the round, so column i belongs to entry i - 2 of
            // the member table. The assertion on the key stops the test before cells are compared
            // under the wrong rule.
            const SnapshotMember& member = kSnapshotMembers[i - 2];
            ASSERT_EQ(header[i].substr(0, header[i].find(" (")), member.key);
            const Json::Value& value = parsed[member.key];
            if (value.isString())
                EXPECT_EQ(row[i], value.asString());
            else if (member.rule == SnapshotRule::counter)
                EXPECT_EQ(row[i], token_after(top, quoted(member.key)));
            else
                EXPECT_EQ(row[i], tools_spelling(value, member.rule));
        }
        // Stops at the first record with a failure, because a wrong rule would most likely fail
        // again for each of the records after it.
        if (HasFailure()) return;
    }
    // The save time, with the zone, to the millisecond.
    EXPECT_EQ(rows[1][0], "2024-03-07T09:05:02.250+08:00");
    EXPECT_EQ(rows[2][0], "2024-03-07T09:05:03.250+08:00");
}

// The battery at 27.1 V after eight minutes of running reads as the
// controller sent it, not as a float's expansion.
TEST(RecordCsv, SpellsTheControllersNumbersExactly) {
    // The two members cover both spellings: battery_voltage is held in tenths, so 271 must read
    // 27.1, while run_minutes is whole and must stay 8 without a decimal.
    Vorlan_Data_t record{};
    record.battery_voltage = 271;
    record.run_minutes = 8;
    RecordCsv csv(Zone::utc);
    std::string text;
    csv.append_header(text);
    HistoryRow row;
    row.saved_ms = kMarch7;
    row.round = 1;
    row.record = record;
    csv.append_row(row, text);
    const auto rows = read_csv(text);
    ASSERT_EQ(rows.size(), 2u);
    // Finds the cell by its header, so the test does not depend on the column's position. An
    // unknown header gives a marker that fails the comparison and says why.
    const auto column = [&](const std::string& key) {
        const auto at = std::find(rows[0].begin(), rows[0].end(), key);
        return at == rows[0].end() ? std::string("<no column>")
                                   : rows[1][static_cast<std::size_t>(at - rows[0].begin())];
    };
    EXPECT_EQ(column(std::string(signal_name::battery_voltage) + " (V)"), "27.1");
    EXPECT_EQ(column(std::string(signal_name::run_minutes) + " (min)"), "8");
}

// A comma, a quote, a CR or an LF calls for quoting, and quotes inside are doubled. An empty text,
// a dot and Chinese characters do not. The second half exports an empty store, which must still
// give the header row.
TEST(CsvField, IsQuotedOnlyWhereItMustBe) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"发电带载", "发电带载"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"AlertArray.公共报警", "AlertArray.公共报警"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;

    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    const std::string text = exported(dir.file("empty.csv"), [&](OutputFile& out) {
        return export_records_csv(store, {}, CsvOptions{Zone::utc, false}, out);
    });
    EXPECT_EQ(text.rfind("time,round,公共报警,", 0), 0u) << "a header, and no byte-order mark";
    EXPECT_EQ(read_csv(text).size(), 1u);
}

TEST(EventExport, EventsAsCsvAndJsonLines) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    HistoryRecorder recorder(store, {}, {});
    sim::Scenario scenario(1);
    // The first record is the scenario before any advance, at 01:05:00 UTC, and record t follows t
    // seconds later. Running to t = 230 reaches 01:08:50, just past the generator stop expected at
    // 01:08:47.
    for (int t = 0; t <= 230; ++t) {
        if (t > 0) scenario.advance();
        const Vorlan_Data_t record = record_of_image(scenario.render());
        const Moment at{kMarch7 - 2'000 + t * 1000, t * 1000};
        ASSERT_TRUE(
            recorder
                .saved(at, t + 1, reinterpret_cast<const unsigned char*>(&record), sizeof record)
                .ok());
    }
    // A write refused, of a run whose values need quoting in CSV.
    HistoryEvent write;
    // Two register values are used on purpose: they share one cell as 1,65535, and that comma
    // forces the cell to be quoted.
    write.kind = EventKind::register_write;
    write.at_ms = kMarch7 + 100'000;
    write.confirmed_ms = kMarch7 + 100'020;
    write.write = WriteRecord{"console 127.0.0.1:50312",
                              50,
                              {1, 65535},
                              "refused",
                              "register 51 may not be written remotely"};
    ASSERT_TRUE(recorder.events({write}).ok());
    std::size_t events = 0;
    // Counts what the store really holds, so the row check below needs no fixed number of events.
    // The callback hands back the running count, which starts at 1 and so never reads as false.
    ASSERT_TRUE(store.read_events({}, [&](const HistoryEvent&) { return ++events; }).ok());

    const auto rows = read_csv(exported(dir.file("events.csv"), [&](OutputFile& out) {
        return export_events_csv(store, {}, CsvOptions{Zone::utc, false}, out);
    }));
    ASSERT_EQ(rows.size(), events + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time",
                                                 "kind",
                                                 "signal",
                                                 "from",
                                                 "to",
                                                 "from_text",
                                                 "to_text",
                                                 "length_s",
                                                 "running_time_counted_s",
                                                 "energy_counted",
                                                 "confirmed_time",
                                                 "after_line_return",
                                                 "write_source",
                                                 "write_register",
                                                 "write_values",
                                                 "write_outcome",
                                                 "write_detail",
                                                 "load_mean_kw",
                                                 "load_peak_kw",
                                                 "reached_normal",
                                                 "service_left_s",
                                                 "service_days_left",
                                                 "counter_s",
                                                 "note"}));
    // The mains wait their default 5 s to be confirmed; the states and the
    // generator are events at once.
    const std::vector<std::string> no_duties(7, "");
    // Each row here has the 17 columns up to write_detail, and the seven empty duty cells are
    // added below to make 24. The lengths follow from the times: the mains fail at 01:05:30 and
    // return at 01:07:35, which is 125 seconds. Both count from when the change began, not from
    // its confirmation 5 seconds later.
    std::vector<std::vector<std::string>> some = {
        {"2024-03-07T01:05:30.000Z", "mains_failure", "市电故障", "", "", "", "", "", "", "",
         "2024-03-07T01:05:35.000Z", "", "", "", "", "", ""},
        {"2024-03-07T01:06:30.000Z", "ats_state", "ATS运行状态", "3", "2", "市电合闸", "转换间隔",
         "", "", "", "2024-03-07T01:06:30.000Z", "", "", "", "", "", ""},
        {"2024-03-07T01:07:35.000Z", "mains_return", "市电故障", "", "", "", "", "125.000", "", "",
         "2024-03-07T01:07:40.000Z", "", "", "", "", "", ""},
        {"2024-03-07T01:08:47.000Z", "generator_stop", "机组运行", "", "", "", "", "172.000", "171",
         "1", "2024-03-07T01:08:47.000Z", "", "", "", "", "", ""},
        {"2024-03-07T01:06:42.000Z", "register_write", "", "", "", "", "", "", "", "",
         "2024-03-07T01:06:42.020Z", "", "console 127.0.0.1:50312", "50", "1,65535", "refused",
         "register 51 may not be written remotely"},
    };
    for (auto& row : some) row.insert(row.end(), no_duties.begin(), no_duties.end());
    // Looks for whole rows anywhere in the export, so a cell that should be empty is checked too,
    // while the order of this list does not matter.
    for (const auto& row : some)
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row[0] << " " << row[1];

    // At 90 s the controller waits for load and the switch starts its transfer.
    EXPECT_EQ(
        exported(dir.file("events.jsonl"),
                 [&](OutputFile& out) {
                     // The range begins exactly at both events, 88 s after kMarch7, so its start
                     // must be inclusive. In JSON the fields without a value are left out, where
                     // CSV has empty cells.
                     return export_events_jsonl(store, {kMarch7 + 88'000, kMarch7 + 89'000},
                                                Zone::utc, out);
                 }),
        "{\"confirmed_time\":\"2024-03-07T01:06:30.000Z\",\"from\":7,\"from_text\":\"高速暖机\","
        "\"kind\":\"controller_state\","
        "\"signal\":\"控制器运行状态\",\"time\":\"2024-03-07T01:06:30.000Z\",\"to\":8,"
        "\"to_text\":\"等待帯载\"}\n"
        "{\"confirmed_time\":\"2024-03-07T01:06:30.000Z\",\"from\":3,\"from_text\":\"市电合闸\","
        "\"kind\":\"ats_state\",\"signal\":\"ATS运行状态\","
        "\"time\":\"2024-03-07T01:06:30.000Z\",\"to\":2,\"to_text\":\"转换间隔\"}\n");
    EXPECT_EQ(
        exported(
            dir.file("write.jsonl"),
            [&](OutputFile& out) {
                // A range of one millisecond singles out the refused write. Its register values
                // appear as a JSON array here, not as joined text.
                return export_events_jsonl(store, {write.at_ms, write.at_ms + 1}, Zone::utc, out);
            }),
        "{\"confirmed_time\":\"2024-03-07T01:06:42.020Z\",\"detail\":\"register 51 may "
        "not be written remotely\",\"kind\":\"register_write\",\"outcome\":\"refused\","
        "\"register\":50,\"source\":\"console 127.0.0.1:50312\","
        "\"time\":\"2024-03-07T01:06:42.000Z\",\"values\":[1,65535]}\n");
}

// The duties' figures go in the last columns, a note quoted as CSV quotes it.
TEST(EventExport, TheDutiesFiguresAreTheLastColumns) {
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("h.db"), HistoryStore::Mode::write).ok());
    // These events go straight into the store without a recorder, so the figures are exactly the
    // ones set here. Being one second apart, they have a definite order in the export.
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = kMarch7;
    run.signal = "机组运行";
    run.length_ms = 600'000;
    run.load_mean_kw = 41.25;
    run.load_peak_kw = 64;
    // Set to false explicitly, because the export must show 0 for a run that did not reach normal,
    // and an empty cell for events that have no such figure.
    run.reached_normal = false;
    run.note = "does not count: it never reached normal running";
    HistoryEvent overdue;
    overdue.kind = EventKind::service_overdue;
    overdue.at_ms = kMarch7 + 1000;
    overdue.service_left_s = -3600;
    overdue.service_days_left = -2;
    HistoryEvent reset;
    reset.kind = EventKind::service_reset;
    reset.at_ms = kMarch7 + 2000;
    reset.counter_s = 900'000;
    // Holds both a comma and quotes. In the file it reads "oil, ""filters""", and read_csv turns
    // it back into this text.
    reset.note = "oil, \"filters\"";
    ASSERT_TRUE(store.save_events({run, overdue, reset}).ok());
    const auto rows = read_csv(exported(dir.file("events.csv"), [&](OutputFile& out) {
        return export_events_csv(store, {}, CsvOptions{Zone::utc, false}, out);
    }));
    ASSERT_EQ(rows.size(), 4u);
    const auto tail = [](const std::vector<std::string>& row) {
        return std::vector<std::string>(row.end() - 7, row.end());
    };
    // Loads are written with two decimals, so 64 becomes 64.00. Overdue figures in the next row
    // keep their minus sign.
    EXPECT_EQ(tail(rows[1]),
              (std::vector<std::string>{"41.25", "64.00", "0", "", "", "", run.note}));
    EXPECT_EQ(tail(rows[2]), (std::vector<std::string>{"", "", "", "-3600", "-2", "", ""}));
    EXPECT_EQ(tail(rows[3]), (std::vector<std::string>{"", "", "", "", "", "900000", reset.note}));
}

TEST(OutputFile, AppearsWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    {
        // The inner scope is the point of this step: the file is destroyed without finish, which
        // must remove the .part file and leave nothing under the final name.
        OutputFile out;
        ASSERT_TRUE(out.create(path).ok());
        ASSERT_TRUE(out.write("half").ok());
        EXPECT_TRUE(std::ifstream(path + ".part").good());
    }
    EXPECT_FALSE(std::ifstream(path).good()) << "an unfinished file appeared";
    EXPECT_FALSE(std::ifstream(path + ".part").good()) << "its part file stayed";

    OutputFile out;
    ASSERT_TRUE(out.create(path).ok());
    ASSERT_TRUE(out.write("whole\n").ok());
    // finish is what moves the content to its final name, so afterwards the .part file has to be
    // gone.
    ASSERT_TRUE(out.finish().ok());
    EXPECT_EQ(read_file(path), "whole\n");
    EXPECT_FALSE(std::ifstream(path + ".part").good());

    OutputFile nowhere;
    // A directory that does not exist must be reported already by create, with the requested path
    // at the front of the message so that a user can see which file was meant.
    const StoreResult result = nowhere.create(dir.file("no/such/dir/out.txt"));
    EXPECT_EQ(result.outcome, StoreOutcome::not_found);
    EXPECT_EQ(result.message.rfind(dir.file("no/such/dir/out.txt") + ": not found", 0), 0u)
        << result.message;
}

}  // namespace
