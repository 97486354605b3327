#pragma once

#include <charconv>
#include <cmath>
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

// A number as the tools hold it: a whole value, or a count of tenths. Every
// output spells it by text(); a JSON or metrics output writes number(),
// whose shortest decimal (at 7 to 15 digits) is that same text.
struct Number {
    std::int64_t units = 0;  // the whole value, or the tenths
    bool tenths = false;

    double number() const {
        return tenths ? static_cast<double>(units) / 10 : static_cast<double>(units);
    }
    std::string text() const {
        char out[24];
        if (!tenths) return std::string(out, std::to_chars(out, out + sizeof out, units).ptr);
        const std::int64_t whole = units / 10;
        const std::int64_t tenth = units % 10 < 0 ? -(units % 10) : units % 10;
        char* end = out;
        if (units < 0 && whole == 0) *end++ = '-';
        end = std::to_chars(end, out + sizeof out, whole).ptr;
        *end++ = '.';
        *end++ = static_cast<char>('0' + tenth);
        return std::string(out, end);
    }
};

// A number the driver handed over as a float or a double (Get_Value's
// answer, the snapshot text's doubles): single-precision tenths of a word
// lie far closer to their decimal than a tenth, so the decimal is exact.
inline Number number_of(double given, bool tenths) {
    return {static_cast<std::int64_t>(std::llround(tenths ? given * 10 : given)), tenths};
}

}  // namespace value_text
