#pragma once

#include <json/value.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/common/LineOptionRows.h"

namespace line {

// Data and stop bits are set in the configuration file only.
inline constexpr NumberRow<int> kDataBits{"dataBits", "N", 8, 5, 8, "data bits"};
inline constexpr NumberRow<int> kStopBits{"stopBits", "N", 1, 1, 2, "stop bits"};

// How the frames reach the line: a serial device, or a TCP connection to a
// serial device server (RTU frames as they go on the wire) or to a Modbus
// TCP gateway (the slave address as unit id).
enum class LineLink { serial, rtu_over_tcp, modbus_tcp };

// How the bench host reaches one controller: the serial device, its framing,
// the slave address and how long to wait for an answer.
struct LineSettings {
    LineLink link = LineLink::serial;
    std::string device;  // the serial device's path, or HOST:PORT over TCP
    int baud = line_rows::kBaud.fallback;
    char parity = line_rows::kParity.fallback;  // 'N', 'E' or 'O', as libmodbus takes it
    int data_bits = kDataBits.fallback;
    int stop_bits = kStopBits.fallback;
    int slave = line_rows::kSlave.fallback;
    // None: default_response_timeout (tools/line/ResponseTimeout.h), from the line's speed.
    std::optional<std::chrono::milliseconds> response_timeout;
    std::chrono::milliseconds byte_timeout{100};
};

// The members of "serialSetting" that read_line_settings reads.
inline constexpr const char* kSerialSettingKeys[] = {
    "device",       "baud", "parity", "dataBits", "stopBits", "slave", "responseTimeoutMs",
    "byteTimeoutMs"};

// Reads the members of a "serialSetting" object over `settings`; members that
// are absent keep their value. Each is checked as its command-line option is.
// Returns an empty text or what is wrong.
std::string read_line_settings(const Json::Value& serial, LineSettings& settings);

}  // namespace line
