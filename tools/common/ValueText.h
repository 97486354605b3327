#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

// The controller's numbers as the tools spell them: a word of tenths with its
// one decimal ("27.1", "230.0"), a whole number in its digits ("8"). Exact:
// the decimal the controller sent, never a float's binary expansion, so a
// value reads the same in every table and export.
namespace value_text {

inline constexpr std::size_t kMaxTenths = 7;  // "6553.5"
inline constexpr std::size_t kMaxWhole = 10;  // a 32-bit count

inline char* write_tenths(std::uint16_t raw, char* out) {
    out = std::to_chars(out, out + kMaxTenths, raw / 10).ptr;
    *out++ = '.';
    *out++ = static_cast<char>('0' + raw % 10);
    return out;
}

inline char* write_whole(std::uint32_t value, char* out) {
    return std::to_chars(out, out + kMaxWhole, value).ptr;
}

inline std::string tenths(std::uint16_t raw) {
    char text[kMaxTenths];
    return std::string(text, write_tenths(raw, text));
}

}  // namespace value_text
