// The configuration's "serialSetting", checked as the command line checks
// the same settings.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/JsonExpect.h"
#include "tools/line/LineSettings.h"

namespace line {
namespace {

// The values given differ from the defaults checked further down (19200 against 9600, even against
// N, 247 against 1), so a member the reader passed over would show.
TEST(LineSettings, MembersOverTheDefaults) {
    LineSettings settings;
    EXPECT_EQ(read_line_settings(json_of(R"({"device": "/dev/ttyS1", "baud": 19200,
        "parity": "even", "dataBits": 7, "stopBits": 2, "slave": 247,
        "responseTimeoutMs": 1000, "byteTimeoutMs": 20})"),
                                 settings),
              "");
    EXPECT_EQ(settings.device, "/dev/ttyS1");
    EXPECT_EQ(settings.baud, 19200);
    EXPECT_EQ(settings.parity, 'E');
    EXPECT_EQ(settings.data_bits, 7);
    EXPECT_EQ(settings.stop_bits, 2);
    EXPECT_EQ(settings.slave, 247);
    EXPECT_EQ(settings.response_timeout, std::chrono::milliseconds(1000));
    EXPECT_EQ(settings.byte_timeout.count(), 20);

    LineSettings untouched;
    // A null value counts as no setting at all: no error, and the defaults stay. An empty array,
    // in the next test, is refused.
    EXPECT_EQ(read_line_settings(Json::Value(), untouched), "");
    EXPECT_EQ(untouched.baud, 9600);
    EXPECT_EQ(untouched.parity, 'N');
    EXPECT_EQ(untouched.slave, 1);
    EXPECT_FALSE(untouched.response_timeout) << "taken from the line's speed";
}

// Each case is wrong in one place, and the whole text is compared. 12345 lies inside 300 to 921600
// and fails only as no standard rate; 1.5 lies inside 1 to 60000 and fails only as no whole
// number. 0, 9 and 60001 lie just outside their ranges.
TEST(LineSettings, WhatIsWrongIsNamed) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"([])", "serialSetting must be an object"},
        {R"({"device": 1})", "serialSetting.device must be a text"},
        {R"({"baud": 12345})",
         "serialSetting.baud must be a whole number from 300 to 921600, a standard rate"},
        {R"({"baud": "9600"})",
         "serialSetting.baud must be a whole number from 300 to 921600, a standard rate"},
        {R"({"parity": "X"})",
         "serialSetting.parity must be \"N\", \"E\" or \"O\" (or none, even, odd)"},
        {R"({"slave": 0})", "serialSetting.slave must be a whole number from 1 to 247"},
        {R"({"dataBits": 9})", "serialSetting.dataBits must be a whole number from 5 to 8"},
        {R"({"stopBits": 0})", "serialSetting.stopBits must be a whole number from 1 to 2"},
        {R"({"responseTimeoutMs": 60001})",
         "serialSetting.responseTimeoutMs must be a whole number from 1 to 60000"},
        {R"({"byteTimeoutMs": 1.5})",
         "serialSetting.byteTimeoutMs must be a whole number from 1 to 60000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Fresh for each case, so nothing an earlier case stored can reach the next.
        LineSettings settings;
        EXPECT_EQ(read_line_settings(json_of(c.json), settings), c.error);
    }
}

}  // namespace
}  // namespace line
