#include "tools/history/ByteSize.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <limits>

std::optional<std::int64_t> parse_byte_size(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits > 15) return std::nullopt;
    std::int64_t value = std::stoll(std::string(text.substr(0, digits)));
    std::string_view unit = text.substr(digits);
    if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b') && unit.size() <= 2)
        unit.remove_suffix(1);
    if (unit.size() > 1) return std::nullopt;
    int shift = 0;
    if (!unit.empty()) {
        switch (std::tolower(static_cast<unsigned char>(unit[0]))) {
            case 'k':
                shift = 10;
                break;
            case 'm':
                shift = 20;
                break;
            case 'g':
                shift = 30;
                break;
            case 't':
                shift = 40;
                break;
            default:
                return std::nullopt;
        }
    }
    if (value > (std::numeric_limits<std::int64_t>::max() >> shift)) return std::nullopt;
    value <<= shift;
    if (value <= 0) return std::nullopt;
    return value;
}

std::string byte_size_text(std::int64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) value /= 1024, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", value, kUnits[unit]);
    return text;
}

std::string byte_size_problem(const std::string& text) {
    return parse_byte_size(text)
               ? std::string()
               : "'" + text + "' is no size: a number of bytes, or with k, M, G or T";
}
