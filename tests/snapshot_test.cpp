/*
 * Checks the JSON document the driver makes of its last completed round, which a caller can get as
 * text (801) or as a pointer to the driver's own document (803). Rounds are completed through
 * LoadFromCache, with no polling. The document is built on request and only when a newer round has
 * completed, so several tests look at whether it was rebuilt or left alone. The golden tests call
 * RebuildJson themselves and compare the text with fixture files.
 */
#include <gtest/gtest.h>
#include <json/writer.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DriverTest.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "vorlan/command_codes.h"

namespace {

class SnapshotTest : public DriverTest {
protected:
    // Sets the clock but not its time, which is static and carries over from earlier tests; a test
    // that needs a known time sets it itself.
    void SetUp() override { device.clock_ = FakeClock::clock(); }

    std::string text() {
        std::vector<char> out(64 * 1024);
        // Starts at -1 so that a call that never sets the length cannot pass for one that gives
        // empty text.
        int retlen = -1;
        EXPECT_EQ(device.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                         static_cast<int>(out.size()), retlen),
                  0);
        return std::string(out.data(), static_cast<std::size_t>(retlen));
    }

    // The driver writes an address into the buffer. The document stays the driver's: the caller
    // must not delete it, and a later request may rewrite it.
    Json::Value* reference() {
        Json::Value* document = nullptr;
        int retlen = -1;
        EXPECT_EQ(device.DeviceIoControl(kSnapshotReference, nullptr, 0, &document, sizeof document,
                                         retlen),
                  0);
        EXPECT_EQ(retlen, static_cast<int>(sizeof document));
        return document;
    }

    void complete_round(const Vorlan_Data_t& record) {
        device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    }

    ConsoleCapture console;
};

class GoldenSnapshotTest : public SnapshotTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(GoldenSnapshotTest, TextMatchesTheOracleByteForByte) {
    const std::string base = std::string(VORLAN_FIXTURES_DIR "/snapshot/") + GetParam();
    const Vorlan_Data_t record = record_from_hex(read_file(base + ".record.hex"));
    const std::string expected = read_file(base + ".json");

    {
        // Called directly, RebuildJson shows the time held in the fixture's record; LoadFromCache
        // would replace it. The lock is held for the rebuild and released before text() goes
        // through the driver again.
        std::lock_guard<std::mutex> lock(device.json_mutex_);
        device.RebuildJson(record);
    }
    const std::string actual = text();
    EXPECT_EQ(actual, expected);

    const Json::Value document = json_of(actual);
    EXPECT_EQ(document.size(), 81u);
    EXPECT_EQ(document["AlertArray"].size(), 25u);

    // Rebuilding over a document of another record overwrites every member.
    {
        std::lock_guard<std::mutex> lock(device.json_mutex_);
        Vorlan_Data_t other{};
        // Fills each byte with 0x5A, so a member that the second rebuild failed to write would
        // keep a value foreign to the golden text.
        std::memset(&other, 0x5A, sizeof other);
        device.RebuildJson(other);
        device.RebuildJson(record);
    }
    EXPECT_EQ(text(), expected);
}

INSTANTIATE_TEST_SUITE_P(Records, GoldenSnapshotTest,
                         ::testing::Values("zero", "distinctive", "past_enum_ends",
                                           "enum_extremes"));

TEST_F(SnapshotTest, RoundShowsUnderItsOwnTime) {
    const std::string base = VORLAN_FIXTURES_DIR "/snapshot/distinctive";
    // LoadFromCache stamps the record anew, so this time has to be the one in the golden file.
    FakeClock::local = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 7),
                                                boost::posix_time::time_duration(9, 5, 2));
    complete_round(record_from_hex(read_file(base + ".record.hex")));
    EXPECT_EQ(text(), read_file(base + ".json"));
}

TEST_F(SnapshotTest, NullBeforeTheFirstRound) {
    EXPECT_EQ(text(), "null\n");
    EXPECT_TRUE(reference()->isNull());
}

TEST_F(SnapshotTest, RebuildsOnlyForANewerRound) {
    Vorlan_Data_t record{};
    record.gen_ua = 230;
    complete_round(record);

    Json::Value* document = reference();
    EXPECT_EQ(document, &device.json_);
    const std::string first = text();
    EXPECT_EQ(first, Json::FastWriter().write(*document)) << "803 then 801 agree";

    // A mark in the document survives requests that find no newer round.
    (*document)["发电UA"] = "mark";
    // The mark was written straight into the driver's document; a rebuild would have put the
    // number back.
    EXPECT_EQ(reference(), document);
    EXPECT_EQ((*document)["发电UA"].asString(), "mark");

    FakeClock::advance(std::chrono::seconds(1));
    record.gen_ua = 231;
    complete_round(record);
    // Same address, new contents: a caller that keeps the pointer sees its values change with the
    // next request after a newer round.
    EXPECT_EQ(reference(), document) << "rewritten in place";
    EXPECT_EQ((*document)["发电UA"].asDouble(), 231.0);
    const std::string second = text();
    EXPECT_EQ(second, Json::FastWriter().write(*document));
    EXPECT_NE(second, first);
    EXPECT_EQ(device.json_time_, FakeClock::local);
}

TEST_F(SnapshotTest, RoundsWithinOneSecondAreEachShown) {
    Vorlan_Data_t record{};
    record.gen_ua = 230;
    complete_round(record);
    EXPECT_EQ(json_of(text())["发电UA"].asDouble(), 230.0);
    record.gen_ua = 231;
    // Both rounds bear the same time, so comparing times alone would miss the second and still
    // show 230.
    complete_round(record);  // same local second
    EXPECT_EQ(json_of(text())["发电UA"].asDouble(), 231.0);
    EXPECT_EQ(device.json_time_, FakeClock::local);
}

TEST_F(SnapshotTest, ShowsTheCompletedRoundNotTheOneBeingPolled) {
    Vorlan_Data_t record{};
    record.battery_voltage = 245;
    complete_round(record);
    // Written without completing a round. A snapshot of the live record would give 0.1; the
    // completed 245 gives 24.5.
    device.data_.battery_voltage = 1;  // the next round has written a block
    EXPECT_EQ(json_of(text())["电池电压"].asDouble(), 24.5);
}

}  // namespace
