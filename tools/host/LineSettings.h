#pragma once

#include <json/value.h>

#include <chrono>
#include <string>

// How the bench host reaches one controller: the serial device, its framing,
// the slave address and how long to wait for an answer.
struct LineSettings {
    std::string device;
    int baud = 9600;
    char parity = 'N';  // 'N', 'E' or 'O', as libmodbus takes it
    int data_bits = 8;
    int stop_bits = 1;
    int slave = 1;
    std::chrono::milliseconds response_timeout{500};
    std::chrono::milliseconds byte_timeout{100};
};

// Reads the members of a "serialSetting" object over `settings`; members that
// are absent keep their value. Returns an empty text or what is wrong.
std::string read_line_settings(const Json::Value& serial, LineSettings& settings);

// Turns "N", "E" or "O" (any case) into the parity letter; 0 if it is none.
char parse_parity(const std::string& text);
