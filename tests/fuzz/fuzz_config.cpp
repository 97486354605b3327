// Settings documents of any shape given to InitSetting, once or twice, then
// a round and a snapshot in whatever mode they left. Input: one byte of
// reader options and entry point, then the JSON text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/FakeController.h"

namespace {

enum Flag : std::uint8_t {
    kSpecialFloats = 1 << 0,  // NaN and Infinity as numbers
    kSingleQuotes = 1 << 1,
    kNumericKeys = 1 << 2,
    kDroppedNulls = 1 << 3,  // [1,,2]
    kThroughInit = 1 << 4,   // the host's Init, which ends in InitSetting
    kTwice = 1 << 5,         // settings may be given again
    kNoComments = 1 << 6,
};

bool parse_settings(std::uint8_t flags, const std::string& text, Json::Value& config) {
    Json::CharReaderBuilder builder;
    builder["allowSpecialFloats"] = (flags & kSpecialFloats) != 0;
    builder["allowSingleQuotes"] = (flags & kSingleQuotes) != 0;
    builder["allowNumericKeys"] = (flags & kNumericKeys) != 0;
    builder["allowDroppedNullPlaceholders"] = (flags & kDroppedNulls) != 0;
    builder["allowComments"] = (flags & kNoComments) == 0;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &config, &errors);
}

// b_mode as the template must have read it, when it can be read at all.
bool expected_mode(const Json::Value& config, int& mode) {
    if (!config.isObject()) return false;
    const Json::Value& app = config["appSetting"];
    if (!app.isObject() || app["b_mode"].isNull()) return false;
    try {
        mode = std::atoi(app["b_mode"].asString().c_str());
    } catch (const Json::Exception&) {
        return false;
    }
    return true;
}

// One InitSetting as the host gives it. A value that cannot be read as text
// makes the JSON library throw out of InitSetting; that is the documented
// outcome, so only what it leaves behind is checked.
void give_settings(VorlanProbe& driver, RecordingSeam& seam, const Json::Value& config,
                   bool through_init) {
    seam.clear();
    const int mode_before = driver.b_mode_;
    bool threw = false;
    try {
        if (through_init)
            driver.Init({}, 0x01020304, config);
        else
            driver.InitSetting(config);
    } catch (const Json::Exception&) {
        threw = true;
    }

    const bool reached_host = !seam.calls_of(HostCallKind::serial_settings).empty();
    fuzz::check(reached_host != threw, "host settings skipped without a throw, or after one");
    fuzz::check(driver.data_.data_id == driver.DataId(), "data id not written");
    for (const auto& [key, id] : driver.alarm_ids_) {
        std::size_t separators = 0;
        for (char c : id) separators += c == ';';
        fuzz::check(separators >= 3 && id.back() == ';', "alarm identifier text");
    }
    if (threw) return;

    int mode = 0;
    fuzz::check(driver.b_mode_ == (expected_mode(config, mode) ? mode : mode_before),
                "b_mode not read as its text's leading integer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Json::Value config;
    if (!parse_settings(flags, text, config)) return -1;  // not a document: nothing to give

    fuzz::SeamRig rig;
    give_settings(rig.driver, rig.seam, config, (flags & kThroughInit) != 0);
    if (flags & kTwice) give_settings(rig.driver, rig.seam, config, false);

    ControllerMap map;
    for (std::size_t i = 0; i < map.coils.size(); ++i) map.coils[i] = i % 3 == 0;
    run_round(rig.driver, rig.seam, map);
    fuzz::check(rig.driver.data_ready_, "round after settings did not complete");
    fuzz::snapshot(rig.driver);
    return 0;
}
