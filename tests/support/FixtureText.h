#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/Vorlan_Data_t.h"

// Small readers of what fixtures and tested programs leave as text.

// A whole file; empty while there is none (a log not written yet).
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole file; a file that cannot be opened fails the test.
inline std::string read_file(const std::string& path) {
    EXPECT_TRUE(std::ifstream(path)) << path;
    return file_text(path);
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A record from the hex digits of its 131 bytes, as the fixtures hold them.
inline Vorlan_Data_t record_from_hex(const std::string& hex) {
    Vorlan_Data_t record{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    EXPECT_GE(hex.size(), 2 * sizeof record);
    for (std::size_t i = 0; i < sizeof record && 2 * i + 1 < hex.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return record;
}
