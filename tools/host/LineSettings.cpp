#include "tools/host/LineSettings.h"

#include <cctype>

namespace {

std::string read_int(const Json::Value& serial, const char* key, int low, int high, int& out) {
    const Json::Value& value = serial[key];
    if (value.isNull()) return {};
    if (!value.isIntegral() || value.asInt64() < low || value.asInt64() > high)
        return std::string("serialSetting.") + key + " must be a whole number from " +
               std::to_string(low) + " to " + std::to_string(high);
    out = value.asInt();
    return {};
}

std::string read_ms(const Json::Value& serial, const char* key, std::chrono::milliseconds& out) {
    int ms = static_cast<int>(out.count());
    std::string error = read_int(serial, key, 1, 60000, ms);
    out = std::chrono::milliseconds(ms);
    return error;
}

}  // namespace

char parse_parity(const std::string& text) {
    if (text.size() != 1) return 0;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return letter == 'N' || letter == 'E' || letter == 'O' ? letter : 0;
}

std::string read_line_settings(const Json::Value& serial, LineSettings& settings) {
    if (serial.isNull()) return {};
    if (!serial.isObject()) return "serialSetting must be an object";

    const Json::Value& device = serial["device"];
    if (!device.isNull()) {
        if (!device.isString()) return "serialSetting.device must be a text";
        settings.device = device.asString();
    }
    const Json::Value& parity = serial["parity"];
    if (!parity.isNull()) {
        settings.parity = parity.isString() ? parse_parity(parity.asString()) : 0;
        if (settings.parity == 0) return "serialSetting.parity must be \"N\", \"E\" or \"O\"";
    }
    for (std::string error : {read_int(serial, "baud", 50, 4000000, settings.baud),
                              read_int(serial, "dataBits", 5, 8, settings.data_bits),
                              read_int(serial, "stopBits", 1, 2, settings.stop_bits),
                              read_int(serial, "slave", 1, 247, settings.slave),
                              read_ms(serial, "responseTimeoutMs", settings.response_timeout),
                              read_ms(serial, "byteTimeoutMs", settings.byte_timeout)}) {
        if (!error.empty()) return error;
    }
    return {};
}
