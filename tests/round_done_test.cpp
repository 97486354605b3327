/*
 * Checks what the driver does once a record is complete: it stamps the time, sends the record,
 * runs the alarm checks and saves the history, in a fixed order. A record can also come whole from
 * a cache through LoadFromCache, which must refuse any length but 131 and otherwise stamp, send
 * and save in the same way. The tests read the order and the bytes from the recording seam. Time
 * comes from a fake clock whose value is static, so SetUp sets it again for each test.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DriverTest.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// Records are compared as raw bytes, so a difference in any field counts, the time stamp included.
std::vector<std::uint8_t> bytes_of(const Vorlan_Data_t& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

class RoundDoneTest : public DriverTest {
protected:
    void SetUp() override {
        FakeClock::local = ptime(date(2024, 3, 5), time_duration(6, 7, 8));
        device.clock_ = FakeClock::clock();
    }

    ConsoleCapture console;
};

TEST_F(RoundDoneTest, StampsDeliversChecksAndSavesInThatOrder) {
    device.data_.data_id = 99;
    device.data_.gen_ua = 0x1234;
    // Two rules make the count visible twice: in the printed line and in the number the batch
    // check receives.
    device.rules_.resize(2);
    seam.batch_result = true;

    device.RoundDone();
    EXPECT_EQ(console.take(), "rvSize is 2\n");

    const std::vector<HostCallKind> expected = {
        HostCallKind::send_sp, HostCallKind::reset, HostCallKind::check_threshold,
        HostCallKind::batch_check, HostCallKind::save_history};
    EXPECT_EQ(seam.kinds(), expected);

    // 2024-03-05 06:07:08, year little-endian.
    const std::uint8_t stamp[] = {0xE8, 0x07, 3, 5, 6, 7, 8};
    const auto sent = seam.calls_of(HostCallKind::send_sp).at(0);
    EXPECT_EQ(sent.numbers, (std::vector<long>{5156, 131}));
    EXPECT_FALSE(sent.flag);
    ASSERT_EQ(sent.bytes.size(), 131u);
    // The stamp fills the last seven bytes, 124 to 130. 2024 is 0x07E8, so 0xE8 comes first, and
    // the other five fields take one byte each.
    EXPECT_EQ(std::memcmp(sent.bytes.data() + 124, stamp, sizeof stamp), 0);
    // data_ is read after RoundDone has returned, so equality also shows that no later step
    // altered the record.
    EXPECT_EQ(sent.bytes, bytes_of(device.data_)) << "the live record, stamped, is sent";
    EXPECT_EQ(seam.calls_of(HostCallKind::save_history).at(0).bytes, sent.bytes);
    EXPECT_EQ(seam.calls_of(HostCallKind::batch_check).at(0).numbers.at(0), 2)
        << "the host's rules reach the batch check before they are cleared";

    EXPECT_TRUE(device.data_ready_);
    EXPECT_EQ(device.last_update_, FakeClock::local);
    EXPECT_TRUE(device.rules_.empty());
    EXPECT_TRUE(device.alarm_changed_);
    EXPECT_EQ(device.alarm_seq_, 1) << "mode 1 makes no bit reports";
}

TEST_F(RoundDoneTest, StampsTheLocalTimeWithTheRealClock) {
    // Replaces the fake clock that SetUp put in.
    device.clock_ = DeviceClock{};
    const ptime before = boost::posix_time::second_clock::local_time();
    device.RoundDone();
    const ptime after = boost::posix_time::second_clock::local_time();

    // The clock counts whole seconds, so the three times are often equal; hence "not later" and
    // not "earlier".
    EXPECT_LE(before, device.last_update_);
    EXPECT_LE(device.last_update_, after);
    const ttime_t expected = get_ttime(device.last_update_);
    EXPECT_EQ(std::memcmp(&device.data_.update_time, &expected, sizeof expected), 0);
}

struct AlarmChangedCase {
    const char* name;
    bool before_round;   // left over from an earlier round
    bool set_by_checks;  // the host's threshold operations flag a change
    bool batch_result;
    bool expected;
};

class AlarmChangedTest : public RoundDoneTest,
                         public ::testing::WithParamInterface<AlarmChangedCase> {};

TEST_P(AlarmChangedTest, FollowsThisRoundOnly) {
    const AlarmChangedCase& c = GetParam();
    device.alarm_changed_ = c.before_round;
    seam.batch_result = c.batch_result;
    // The hook runs inside RoundDone, at the threshold check. A flag set there survives only if
    // the driver clears the old one before the checks and then adds the batch result to it without
    // overwriting it.
    seam.on_call = [&](const HostCall& call) {
        if (call.kind == HostCallKind::check_threshold && c.set_by_checks)
            device.alarm_changed_ = true;
    };
    device.RoundDone();
    // Expected is set_by_checks or batch_result; before_round never counts.
    EXPECT_EQ(device.alarm_changed_, c.expected);
    // Joining the two results with a short-circuit "or" would skip the batch check whenever the
    // flag is already set; this count would then be 0.
    EXPECT_EQ(seam.calls_of(HostCallKind::batch_check).size(), 1u)
        << "the batch check runs whatever the checks said";
}

void PrintTo(const AlarmChangedCase& c, std::ostream* os) { *os << c.name; }

const AlarmChangedCase kAlarmChangedCases[] = {
    {"nothing_changed", false, false, false, false},
    {"stale_flag_cleared", true, false, false, false},
    {"batch_reports_change", false, false, true, true},
    {"checks_report_change", false, true, false, true},
    {"both_report_change", false, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AlarmChangedTest, ::testing::ValuesIn(kAlarmChangedCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A result of 1 means the record was taken, 0 that it was refused.
struct CacheCase {
    const char* name;
    int length;
    bool null_buffer;
    int result;
};

class CacheTest : public RoundDoneTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheTest, TakesOnlyAWholeRecord) {
    const CacheCase& c = GetParam();
    // Longer than the longest case, 132, so a driver that took too much would still read inside
    // the buffer and fail on the comparisons.
    std::vector<unsigned char> cache(200);
    // Modulo 256 the 200 values are all different (1, 8, 15, and 4 at index 37, where 260 wraps),
    // so a shifted copy shows.
    for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<unsigned char>(i * 7 + 1);
    const Vorlan_Data_t before = device.data_;

    const int result = device.LoadFromCache(c.null_buffer ? nullptr : cache.data(), c.length);

    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
        // A refusal must leave no trace: no host call, no ready flag, no update time and an
        // unchanged record.
        EXPECT_TRUE(seam.calls().empty());
        EXPECT_FALSE(device.data_ready_);
        EXPECT_TRUE(device.last_update_.is_not_a_date_time());
        EXPECT_EQ(bytes_of(device.data_), bytes_of(before));
        return;
    }
    // Taken unchanged, data id included; only the time stamp is the time of taking.
    const auto record = bytes_of(device.data_);
    // The cache's own last seven bytes are not kept: byte 124 is 101 in the cache but 0xE8 in the
    // record.
    EXPECT_TRUE(std::equal(record.begin(), record.begin() + 124, cache.begin()));
    const std::uint8_t stamp[] = {0xE8, 0x07, 3, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(record.data() + 124, stamp, sizeof stamp), 0);
    EXPECT_TRUE(device.data_ready_);
    ASSERT_EQ(seam.calls_of(HostCallKind::send_sp).size(), 1u);
    EXPECT_EQ(seam.calls_of(HostCallKind::send_sp)[0].numbers.at(0), 5156);
    EXPECT_EQ(seam.calls_of(HostCallKind::save_history)[0].bytes, record);
}

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

// The length must be exactly 131. -131 guards against a test of size alone, and the null case has
// the right length, so the pointer itself must be checked.
const CacheCase kCacheCases[] = {
    {"one_byte_short", 130, false, 0},   {"whole_record", 131, false, 1},
    {"one_byte_long", 132, false, 0},    {"empty", 0, false, 0},
    {"negative_length", -131, false, 0}, {"null_buffer", 131, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CacheTest, ::testing::ValuesIn(kCacheCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RoundDoneTest, CacheGivenAsTextIsTakenLikeBytes) {
    const std::string cache(131, '\x05');
    EXPECT_EQ(device.LoadFromCache(cache), 1);
    // One character more makes 132 bytes; the refusal leaves the first record in place, and the
    // send count below stays at 1.
    EXPECT_EQ(device.LoadFromCache(cache + "x"), 0);
    EXPECT_EQ(device.data_.common_alarm, 5);
    EXPECT_EQ(seam.calls_of(HostCallKind::send_sp).size(), 1u);
}

}  // namespace
