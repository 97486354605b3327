/*
 * Reads the line's settings from JSON over values that already hold defaults, checking each
 * against its option row. An absent or null member changes nothing, and the first complaint is
 * returned as text.
 */
#include "tools/line/LineSettings.h"

namespace line {

namespace {

// Leaves `out` untouched when the member is absent, null or refused. isInt() is asked before
// asInt(), which cannot convert a text such as "fast".
std::string read_int(const Json::Value& serial, const char* key, const NumberRow<int>& row,
                     int& out) {
    const Json::Value& value = serial[key];
    if (value.isNull()) return {};
    const bool fits = value.isInt() && row.accepts(value.asInt());
    if (!fits) {
        std::string text =
            std::string("serialSetting.") + key + " must be a whole number " + range_text(row);
        if (row.only_begin != nullptr) text += ", a standard rate";
        return text;
    }
    out = value.asInt();
    return {};
}

std::string read_ms(const Json::Value& serial, const char* key, std::chrono::milliseconds& out) {
    // Starts from the present value, so that writing `ms` back restores it when nothing was read.
    int ms = static_cast<int>(out.count());
    std::string error = read_int(serial, key, line_rows::kTimeoutMs, ms);
    out = std::chrono::milliseconds(ms);
    return error;
}

std::string read_ms(const Json::Value& serial, const char* key,
                    std::optional<std::chrono::milliseconds>& out) {
    // Without this check an absent member would pass as success and store 0 ms, where an empty
    // `out` lets the default timeout apply.
    if (serial[key].isNull()) return {};
    std::chrono::milliseconds ms{};
    std::string error = read_ms(serial, key, ms);
    if (error.empty()) out = ms;
    return error;
}

}  // namespace

std::string read_line_settings(const Json::Value& serial, LineSettings& settings) {
    if (serial.isNull()) return {};
    if (!serial.isObject()) return "serialSetting must be an object";

    const Json::Value& device = serial["device"];
    if (!device.isNull()) {
        if (!device.isString()) return "serialSetting.device must be a text";
        settings.device = device.asString();
    }
    const Json::Value& parity = serial["parity"];
    if (!parity.isNull() &&
        (!parity.isString() || !line_rows::kParity.pick(parity.asString(), settings.parity)))
        return "serialSetting.parity must be \"N\", \"E\" or \"O\" (or none, even, odd)";
    // The list is built before the loop starts, so all six reads run, in this order. With a bad
    // "baud" and a good "slave", the slave is stored and the baud's error returned: after an error
    // `settings` may be partly changed.
    for (std::string error : {read_int(serial, "baud", line_rows::kBaud, settings.baud),
                              read_int(serial, "dataBits", kDataBits, settings.data_bits),
                              read_int(serial, "stopBits", kStopBits, settings.stop_bits),
                              read_int(serial, "slave", line_rows::kSlave, settings.slave),
                              read_ms(serial, "responseTimeoutMs", settings.response_timeout),
                              read_ms(serial, "byteTimeoutMs", settings.byte_timeout)}) {
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace line
