/*
 * Feeds JSON settings to InitSetting and checks what the device keeps from them (mode, alarm
 * entries and signal names), what it logs, and that the serial layer's result is handed back. The
 * table makes one or more calls on the same device, because mode and entries carry over between
 * calls, and compares the log of the last. Two separate tests cover the host's threshold maps and
 * a value that makes the call throw part-way.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

namespace {

using Entries = std::map<std::string, std::string>;

struct SettingsCase {
    const char* name;
    // Needs at least one text, since the test takes the last one with back().
    std::vector<const char*> configs;  // given in turn; the log is the last call's
    // Stays 1 when no mode is given. A mode given as text counts by its leading digits: "12ab"
    // gives 12 and "x3" gives 0. Threshold entries are read only in mode 3, whether this call or
    // an earlier one set it.
    int mode;
    std::string log;
    // Each value joins NMAlarmID, ID and SignalNumber in that order, with a semicolon after each.
    // A missing field leaves its place empty, so an entry with only ID 9 gives ";9;;".
    Entries alarm_ids;
    Entries signal_names;
};

// The device's data id is 77 in every case.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// The cases are laid out by hand.
// clang-format off
const SettingsCase kSettingsCases[] = {
    {"no_app_setting", {"{}"}, 1, "", {}, {}},
    {"app_setting_not_an_object", {R"({"appSetting":"3"})"}, 1, "", {}, {}},
    {"app_setting_without_mode", {R"({"appSetting":{}})"}, 1, "", {}, {}},
    {"mode_as_number", {R"({"appSetting":{"b_mode":3}})"}, 3,
     "InitSetting 77 b_mode_:3\nhere 1\n", {}, {}},
    {"mode_as_text", {R"({"appSetting":{"b_mode":"3"}})"}, 3,
     "InitSetting 77 b_mode_:3\nhere 1\n", {}, {}},
    {"mode_text_without_digits", {R"({"appSetting":{"b_mode":"x3"}})"}, 0,
     "InitSetting 77 b_mode_:0\n", {}, {}},
    {"mode_with_leading_digits", {R"({"appSetting":{"b_mode":"12ab"}})"}, 12,
     "InitSetting 77 b_mode_:12\n", {}, {}},
    {"thresholds_ignored_outside_mode_3",
     {R"({"appSetting":{"b_mode":0},"thresholdSetting":{"a":{"ID":1}}})"}, 0,
     "InitSetting 77 b_mode_:0\n", {}, {}},
    {"full_entry",
     {R"({"appSetting":{"b_mode":3},"thresholdSetting":{"a":{"SignalName":"s","NMAlarmID":1,"ID":"2","SignalNumber":3}}})"},
     3, "InitSetting 77 b_mode_:3\nhere 1\nhere 2\nhere a\nmobile:a:1;2;3; level:0 value:0\n",
     {{"a", "1;2;3;"}}, {{"a", "s"}}},
    {"mode_3_kept_from_earlier_call",
     {R"({"appSetting":{"b_mode":3}})", R"({"thresholdSetting":{"a":{"ID":9}}})"}, 3,
     "here 1\nhere 2\nhere a\n77 NMAlarmID is missing\n77 SignalNumber is missing\n"
     "mobile:a:;9;; level:0 value:0\n",
     {{"a", ";9;;"}}, {}},
    {"entry_with_signal_name_only",
     {R"({"appSetting":{"b_mode":3},"thresholdSetting":{"k":{"SignalName":"电池电压"}}})"}, 3,
     "InitSetting 77 b_mode_:3\nhere 1\nhere 2\nhere k\n77 NMAlarmID is missing\n"
     "77 ID is missing\n77 SignalNumber is missing\nmobile:k:;;; level:0 value:0\n",
     {{"k", ";;;"}}, {{"k", "电池电压"}}},
    {"entry_not_an_object",
     {R"({"appSetting":{"b_mode":3},"thresholdSetting":{"k":5,"m":{"ID":1,"NMAlarmID":2,"SignalNumber":3}}})"},
     3, "InitSetting 77 b_mode_:3\nhere 1\nhere 2\nhere k\nhere m\nmobile:m:2;1;3; level:0 value:0\n",
     {{"m", "2;1;3;"}}, {}},
    {"entries_never_removed",
     {R"({"appSetting":{"b_mode":3},"thresholdSetting":{"old":{"ID":1,"NMAlarmID":2,"SignalNumber":3}}})",
      R"({"thresholdSetting":{"new":{"ID":4,"NMAlarmID":5,"SignalNumber":6}}})"},
     3, "here 1\nhere 2\nhere new\nmobile:new:5;4;6; level:0 value:0\n",
     {{"new", "5;4;6;"}, {"old", "2;1;3;"}}, {}},
    {"settings_not_an_object", {"[1,2]"}, 1, "", {}, {}},
};
// clang-format on

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ReadsModeAndAlarmEntries) {
    const SettingsCase& c = GetParam();
    VorlanProbe device;
    RecordingSeam seam;
    AttachHostSeam(device, &seam);
    device.data_id_ = 77;

    ConsoleCapture console;
    // Runs all but the last text; adding 1 to i avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < c.configs.size(); ++i)
        device.InitSetting(json_of(c.configs[i]));
    // Output and host calls of the earlier texts are dropped here, or they would count in the log
    // comparison and in the single serial call expected below.
    console.take();
    seam.clear();
    seam.serial_settings_result = 42;

    const int result = device.InitSetting(json_of(c.configs.back()));
    const std::string log = console.take();

    EXPECT_EQ(result, 42) << "the serial layer's result is returned";
    EXPECT_EQ(device.b_mode_, c.mode);
    EXPECT_EQ(log, c.log);
    // Compares whole maps, so entries from earlier calls must still be present:
    // entries_never_removed expects both "old" and "new".
    EXPECT_EQ(device.alarm_ids_, c.alarm_ids);
    EXPECT_EQ(device.signal_names_, c.signal_names);
    // Expected even when the settings are empty or not an object, so the id is copied whatever the
    // text holds.
    EXPECT_EQ(device.data_.data_id, 77u);
    EXPECT_EQ(seam.calls_of(HostCallKind::serial_settings).size(), 1u)
        << "the serial layer reads its own settings last";
}

INSTANTIATE_TEST_SUITE_P(Configurations, SettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Settings, PrintsTheHostsThresholdMapsForEachEntry) {
    VorlanProbe device;
    device.data_id_ = 5;
    // Only "a" gets a level and a value. The line for "b" therefore shows 0 for both, and printing
    // it adds "b" to the level map.
    device.threshold_levels_["a"] = 2;
    device.threshold_values_["a"] = 1.5f;

    ConsoleCapture console;
    device.InitSetting(json_of(
        R"({"appSetting":{"b_mode":3},"thresholdSetting":{"a":{"ID":1,"NMAlarmID":2,"SignalNumber":3},"b":{"ID":1,"NMAlarmID":2,"SignalNumber":3}}})"));
    const std::string log = console.take();

    EXPECT_NE(log.find("mobile:a:2;1;3; level:2 value:1.5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("mobile:b:2;1;3; level:0 value:0\n"), std::string::npos) << log;
    EXPECT_EQ(device.threshold_levels_.count("b"), 1u) << "reading a key inserts it";
}

TEST(Settings, ValueThatCannotBeTextLeavesBeforeTheSerialLayer) {
    VorlanProbe device;
    RecordingSeam seam;
    AttachHostSeam(device, &seam);

    {
        const ConsoleCapture console;
        // JsonCpp cannot turn the array [1] into text and throws. By then the mode and the
        // SignalName are stored, and the exception leaves InitSetting before the serial layer is
        // called, so a failed call leaves the device partly configured.
        EXPECT_THROW(
            device.InitSetting(json_of(
                R"({"appSetting":{"b_mode":3},"thresholdSetting":{"a":{"SignalName":"s","ID":[1]}}})")),
            Json::LogicError);
    }

    EXPECT_EQ(device.b_mode_, 3);
    EXPECT_EQ(device.signal_names_.at("a"), "s") << "what was stored before stays stored";
    EXPECT_TRUE(seam.calls_of(HostCallKind::serial_settings).empty());
}

}  // namespace
