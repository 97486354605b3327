/*
 * Tests which alarm reports a record produces, in what order and with what numbers. A test fills
 * the device's record, runs the checks directly or through RoundDone or LoadFromCache, and then
 * compares the calls the seam recorded. A full pass is 33 calls: the battery voltage first, then
 * 32 yes-or-no rows in the order of the fixture file, numbered from alarm_seq_.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DriverTest.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

namespace {

// The byte is an offset into the record, counted from its start.
struct ExpectedRow {
    std::size_t byte;
    std::string signal;
    std::string code;
};

// The report rows as the controller's documentation lists them.
std::vector<ExpectedRow> documented_rows() {
    // A file that cannot be opened gives no rows, which the check for 32 rows then reports as a
    // failure.
    std::ifstream in(VORLAN_FIXTURES_DIR "/alarm_rows.txt");
    std::vector<ExpectedRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ExpectedRow row;
        fields >> row.byte >> row.signal >> row.code;
        rows.push_back(row);
    }
    return rows;
}

class AlarmReportTest : public DriverTest {
protected:
    // Keeps the order of the calls and drops the other kinds, such as delivery and history, which
    // a whole round also makes.
    std::vector<HostCall> reports() const {
        std::vector<HostCall> reports;
        for (const HostCall& call : seam.calls())
            if (call.kind == HostCallKind::check_threshold ||
                call.kind == HostCallKind::check_threshold_bool)
                reports.push_back(call);
        return reports;
    }

    // Writes by offset, not by field name, so the record's layout is tested against the documented
    // offsets too.
    void set_byte(std::size_t offset, std::uint8_t value) {
        reinterpret_cast<std::uint8_t*>(&device.data_)[offset] = value;
    }

    ConsoleCapture console;
};

// The count is 1 for the battery alone, or 33 with the 32 rows.
struct ModeCase {
    int mode;
    std::size_t reports;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class ModeTest : public AlarmReportTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, BatteryAlwaysBitsOutsideModesOneToThree) {
    device.b_mode_ = GetParam().mode;
    device.data_.battery_voltage = 245;
    device.RoundDone();

    const auto calls = reports();
    ASSERT_EQ(calls.size(), GetParam().reports);
    EXPECT_EQ(calls[0].kind, HostCallKind::check_threshold);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"battery_value", "电池电压"}));
    EXPECT_EQ(calls[0].value, 24.5f);
    EXPECT_EQ(calls[0].numbers, std::vector<long>{1});
    if (calls.size() > 1) {
        // RoundDone starts the counter at 1, and 32 rows move it on to 33, the next free number.
        EXPECT_EQ(device.alarm_seq_, 33) << "row n carries sequence number n";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         ::testing::Values(ModeCase{0, 33}, ModeCase{1, 1}, ModeCase{2, 1},
                                           ModeCase{3, 1}, ModeCase{4, 33}, ModeCase{-1, 33}),
                         [](const auto& test) {
                             // Test names may not contain a minus sign, so -1 becomes "minus1".
                             const int m = test.param.mode;
                             return m < 0 ? "minus" + std::to_string(-m) : std::to_string(m);
                         });

TEST_F(AlarmReportTest, EachRowReportsItsOwnByteUnderItsOwnName) {
    const auto rows = documented_rows();
    ASSERT_EQ(rows.size(), 32u);
    device.b_mode_ = 0;
    for (std::size_t driven = 0; driven < rows.size(); ++driven) {
        SCOPED_TRACE("row " + std::to_string(driven + 1) + " " + rows[driven].signal);
        // Starting from an empty record leaves the driven byte as the only one set, so a row that
        // reads a wrong offset shows up.
        device.data_ = Vorlan_Data_t{};
        set_byte(rows[driven].byte, 1);
        seam.clear();
        // RoundDone would set this, but the checks are called directly here.
        device.alarm_seq_ = 1;
        device.RunCheckThreshold();

        const auto calls = reports();
        ASSERT_EQ(calls.size(), 33u);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Call 0 is the battery, so row r is found at r + 1.
            const HostCall& call = calls[r + 1];
            EXPECT_EQ(call.flag, r == driven) << rows[r].signal;
            EXPECT_EQ(call.texts, (std::vector<std::string>{rows[r].code, rows[r].code,
                                                            rows[r].signal, rows[r].signal}));
            EXPECT_EQ(call.numbers, (std::vector<long>{2, static_cast<long>(r + 1)}));
        }
    }
}

TEST_F(AlarmReportTest, AnyNonZeroByteIsTrueAndUnreportedBitsStaySilent) {
    device.b_mode_ = 0;
    device.data_.common_alarm = 2;
    device.data_.gen_over_current = 255;
    device.data_.auto_mode = 1;  // not a reported bit
    device.data_.gen_normal = 1;
    device.alarm_seq_ = 1;
    device.RunCheckThreshold();

    int true_reports = 0;
    for (const HostCall& call : reports())
        if (call.kind == HostCallKind::check_threshold_bool && call.flag) ++true_reports;
    // The values 2 and 255 count as true; the other two fields set to 1 belong to no row and add
    // nothing.
    EXPECT_EQ(true_reports, 2);
}

TEST_F(AlarmReportTest, SequenceNumberWrapsAtSixteenBits) {
    device.b_mode_ = 0;
    device.alarm_seq_ = 65535;
    std::vector<long> seen_during_call;
    seam.on_call = [&](const HostCall& call) {
        if (call.kind == HostCallKind::check_threshold_bool)
            seen_during_call.push_back(device.alarm_seq_);
    };
    device.RunCheckThreshold();

    const auto calls = reports();
    ASSERT_EQ(calls.size(), 33u);
    EXPECT_EQ(calls[1].numbers.at(1), 65535);
    EXPECT_EQ(calls[2].numbers.at(1), 0);
    EXPECT_EQ(calls[3].numbers.at(1), 1);
    // 65535 + 32 is 65567, which less 65536 leaves 31.
    EXPECT_EQ(device.alarm_seq_, 31);
    EXPECT_EQ(seen_during_call.at(0), 0) << "the counter holds the next number during the call";
}

TEST_F(AlarmReportTest, BatteryTenths) {
    for (const auto& [raw, volts] : {std::pair<std::uint16_t, float>{0, 0.0f},
                                     {245, 24.5f},
                                     {241, 241.0f / 10.0f},
                                     {65535, 6553.5f}}) {
        seam.clear();
        device.data_.battery_voltage = raw;
        device.RunCheckThreshold();
        EXPECT_EQ(reports().at(0).value, volts) << raw;
    }
}

TEST_F(AlarmReportTest, HostFailureStopsThePassThere) {
    device.b_mode_ = 0;
    device.alarm_seq_ = 1;
    seam.on_call = [](const HostCall& call) {
        if (call.kind == HostCallKind::check_threshold_bool && call.numbers.at(1) == 5)
            throw std::runtime_error("threshold engine down");
    };
    EXPECT_THROW(device.RunCheckThreshold(), std::runtime_error);
    // The battery and rows 1 to 5: the call that throws has already been recorded. The counter
    // moves on before each call, so it stands at 6.
    EXPECT_EQ(reports().size(), 1u + 5u);
    EXPECT_EQ(device.alarm_seq_, 6);
}

TEST_F(AlarmReportTest, CachedRecordIsReportedFromItsOwnValues) {
    Vorlan_Data_t cached{};
    cached.battery_voltage = 271;
    cached.no_mains = 1;
    // Settings without keys name no mode, so the test sets mode 0 itself to get the rows reported.
    device.InitSetting(Json::Value(Json::objectValue));
    device.b_mode_ = 0;
    device.LoadFromCache(reinterpret_cast<const unsigned char*>(&cached), sizeof cached);

    const auto calls = reports();
    ASSERT_EQ(calls.size(), 33u);
    EXPECT_EQ(calls[0].value, 27.1f);
    int true_reports = 0;
    // The sum includes the battery call, whose flag must be false for the total to be 1, the row
    // of no_mains.
    for (const HostCall& call : calls) true_reports += call.flag;
    EXPECT_EQ(true_reports, 1);
}

}  // namespace
