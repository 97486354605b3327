/*
 * Checks which names the driver's Get_Value serves, how it scales them and when it refuses. A test
 * hands a whole record to LoadFromCache, which counts as a completed round, moves FakeClock, then
 * compares the returned value or the text of the std::out_of_range thrown. The fixture gives the
 * device the fake clock first, so ages depend on the test and not on real time. The tests also pin
 * the order of the refusals: no round yet, then stale data, then an unknown name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DriverTest.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

const char kNotReady[] = "数据未就绪";
const char kStale[] = "数据已超时";
const char kUnsupported[] = "不支持变量";

// Each queried field holds a different value, and the fields around them
// others again, so a name wired to the wrong field shows.
Vorlan_Data_t distinctive_record() {
    // The braces zero every field not set below, so a name wired to one of those would read 0.
    Vorlan_Data_t record{};
    record.mains_uca = 9001;
    record.gen_ua = 230;
    record.gen_ub = 231;
    record.gen_uc = 232;
    record.gen_uab = 400;
    record.gen_ubc = 401;
    record.gen_uca = 402;
    // Frequency and battery voltage are held in tenths: 500 here must come back as 50.0, and 245
    // below as 24.5. The generator voltages come back unscaled.
    record.gen_freq = 500;
    record.current_ia = 9002;
    record.engine_speed = 9003;
    record.battery_voltage = 245;
    record.active_power = 9004;
    return record;
}

class ValueQueryTest : public DriverTest {
protected:
    // Set before any round is loaded, so that the round's time and the later query are read from
    // the same clock.
    void SetUp() override { device.clock_ = FakeClock::clock(); }

    // Completes a round holding `record`, at the fake clock's time.
    void complete_round(const Vorlan_Data_t& record) {
        device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    }

    // The refusal's message, or "" when a value came back.
    std::string refusal(const std::string& name, unsigned id = 0) const {
        // Only std::out_of_range counts as a refusal; any other exception escapes and fails the
        // test.
        try {
            device.Get_Value(id, name);
            return "";
        } catch (const std::out_of_range& e) {
            return e.what();
        }
    }

    ConsoleCapture console;
};

struct ValueCase {
    const char* name;
    float value;
};

TEST_F(ValueQueryTest, ServesTheEightNamesFromTheLastRound) {
    complete_round(distinctive_record());
    const ValueCase cases[] = {
        {"发电UA", 230.0f},  {"发电UB", 231.0f},  {"发电UC", 232.0f},   {"发电UAB", 400.0f},
        {"发电UBC", 401.0f}, {"发电UCA", 402.0f}, {"发电频率L", 50.0f}, {"电池电压", 24.5f},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison is sound here because each expected value, 24.5 and 50.0 included, has
        // an exact float form.
        EXPECT_EQ(device.Get_Value(0, c.name), c.value);
        EXPECT_EQ(device.Get_Value(7, c.name), c.value) << "the first argument is not used";
    }
}

// 65535 must not turn negative or be cut short, and in tenths it gives 6553.5. 24.1 has no exact
// float form, so the expected value is written as a float division and must match to the last bit.
TEST_F(ValueQueryTest, FullWordsAndTenthsInSinglePrecision) {
    Vorlan_Data_t record{};
    record.gen_ua = 65535;
    record.gen_freq = 65535;
    record.battery_voltage = 241;
    complete_round(record);
    EXPECT_EQ(device.Get_Value(0, "发电UA"), 65535.0f);
    EXPECT_EQ(device.Get_Value(0, "发电频率L"), 6553.5f);
    EXPECT_EQ(device.Get_Value(0, "电池电压"), 241.0f / 10.0f);
}

// Names that are never served get the not-ready message too, which shows that the missing round is
// noticed before the name is looked at.
TEST_F(ValueQueryTest, RefusesEveryNameBeforeTheFirstRound) {
    for (const char* name : {"发电UA", "发电频率L", "电池电压", "发电频率", "anything", ""})
        EXPECT_EQ(refusal(name), kNotReady) << name;
}

// Names must match exactly: lower-case letters, a leading or trailing space and the empty string
// are all refused, although a fresh round is there.
TEST_F(ValueQueryTest, RefusesNamesItDoesNotServe) {
    complete_round(distinctive_record());
    for (const char* name : {"发电频率", "电流IA", "市电UA", "发电ua", " 发电UA", "发电UA ", ""})
        EXPECT_EQ(refusal(name), kUnsupported) << name;
}

// The limit is 60 whole seconds on either clock. 60900 ms counts as 60 and is served, while 61000
// ms is refused. A wall clock set back by an hour does not refuse by itself; the monotonic age
// then decides, so 10000 ms is served and 61000 ms is stale.
struct AgeCase {
    const char* name;
    long local_ms;      // how far the wall clock moved since the round
    long monotonic_ms;  // how much time really passed
    const char* query;
    const char* refusal;  // "" when served
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

// Ages count in whole seconds on both clocks, wherever in its second the
// round fell.
const AgeCase kAgeCases[] = {
    {"fresh", 0, 0, "发电UA", ""},
    {"sixty_seconds_old", 60000, 60000, "发电UA", ""},
    {"sixty_point_nine_seconds_old", 60900, 60900, "发电UA", ""},
    {"monotonic_fraction_past_the_rounds", 60000, 60800, "发电UA", ""},
    {"sixty_one_seconds_old", 61000, 61000, "发电UA", kStale},
    {"monotonic_sixty_one_seconds", 60000, 61000, "发电UA", kStale},
    {"stale_before_unsupported", 61000, 61000, "电流IA", kStale},
    {"clock_set_back_and_round_fresh", -3600000, 10000, "发电UA", ""},
    {"clock_set_back_and_controller_silent", -3600000, 61000, "发电UA", kStale},
    {"clock_jumped_forward", 3600000, 1000, "发电UA", kStale},
    {"monotonic_sixty_seconds", -5000, 60000, "发电UA", ""},
};

class AgeTest : public ValueQueryTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(AgeTest, RefusesStaleValuesOnEitherClock) {
    const AgeCase& c = GetParam();
    complete_round(distinctive_record());
    // The two clocks are moved separately, so a case can make them disagree as they do when
    // someone sets the wall clock.
    FakeClock::local += boost::posix_time::milliseconds(c.local_ms);
    FakeClock::monotonic += std::chrono::milliseconds(c.monotonic_ms);
    EXPECT_EQ(refusal(c.query), c.refusal);
}

// The name becomes part of the test's name, so each row needs a unique one made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Clocks, AgeTest, ::testing::ValuesIn(kAgeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Age runs from the moment of loading, not from the record's own update_time: with a time in 2000
// it is still served after 60 seconds and refused at 61.
TEST_F(ValueQueryTest, CachedRecordIsFreshFromTheMomentItWasTaken) {
    Vorlan_Data_t record = distinctive_record();
    record.update_time = ttime_t{2000, 1, 1, 0, 0, 0};  // saved long ago
    FakeClock::advance(hours(24));
    complete_round(record);

    FakeClock::advance(seconds(60));
    EXPECT_EQ(device.Get_Value(0, "发电UA"), 230.0f);
    FakeClock::advance(seconds(1));
    EXPECT_EQ(refusal("发电UA"), kStale);
}

TEST_F(ValueQueryTest, ServesTheCompletedRoundNotTheOneBeingPolled) {
    complete_round(distinctive_record());
    // Writes straight into the live record without completing a round; the query must still give
    // the 230 of the last completed one.
    device.data_.gen_ua = 1;  // a new round has written its first blocks
    EXPECT_EQ(device.Get_Value(0, "发电UA"), 230.0f);
}

}  // namespace
