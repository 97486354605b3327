#include "tools/history/TimeText.h"

#include <charconv>
#include <ctime>

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void append_padded(std::string& out, long value, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
    const int length = static_cast<int>(end - digits);
    if (value < 0) out += '-';
    for (int i = length; i < width; ++i) out += '0';
    out.append(digits, end);
}

// Reads exactly `width` digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
    if (pos + width > text.size()) return false;
    const char* first = text.data() + pos;
    for (std::size_t i = 0; i < width; ++i)
        if (first[i] < '0' || first[i] > '9') return false;
    std::from_chars(first, first + width, value);
    pos += width;
    return true;
}

bool accept(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool valid_fields(int month, int day, int hour, int minute, int second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
           minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

}  // namespace

CivilTime civil_time(std::int64_t utc_ms, Zone zone) {
    const std::time_t seconds = static_cast<std::time_t>(floor_div(utc_ms, 1000));
    const int millis = static_cast<int>(utc_ms - floor_div(utc_ms, 1000) * 1000);
    std::tm fields{};
    if (zone == Zone::local)
        localtime_r(&seconds, &fields);
    else
        gmtime_r(&seconds, &fields);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
            fields.tm_min,         fields.tm_sec,     millis,         zone == Zone::local ? fields.tm_gmtoff : 0};
}

void append_iso8601(std::int64_t utc_ms, Zone zone, std::string& out) {
    const CivilTime t = civil_time(utc_ms, zone);
    append_padded(out, t.year, 4);
    out += '-';
    append_padded(out, t.month, 2);
    out += '-';
    append_padded(out, t.day, 2);
    out += 'T';
    append_padded(out, t.hour, 2);
    out += ':';
    append_padded(out, t.minute, 2);
    out += ':';
    append_padded(out, t.second, 2);
    out += '.';
    append_padded(out, t.millis, 3);
    if (zone == Zone::utc) {
        out += 'Z';
        return;
    }
    const long offset_minutes = t.utc_offset_s / 60;
    out += offset_minutes < 0 ? '-' : '+';
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    append_padded(out, magnitude / 60, 2);
    out += ':';
    append_padded(out, magnitude % 60, 2);
}

std::string iso8601(std::int64_t utc_ms, Zone zone) {
    std::string text;
    append_iso8601(utc_ms, zone, text);
    return text;
}

std::int64_t offset_to_utc_ms(int year, int month, int day, int hour, int minute, int second,
                              int millis, int utc_offset_s) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&fields)) - utc_offset_s;
    return seconds * 1000 + millis;
}

std::optional<std::int64_t> local_to_utc_ms(int year, int month, int day, int hour, int minute,
                                            int second, int millis) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    // mktime's -1 is also a valid time; a day of the week it leaves alone tells its failure.
    fields.tm_wday = -1;
    const std::time_t seconds = mktime(&fields);
    if (fields.tm_wday == -1) return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!read_digits(text, pos, 4, year) || !accept(text, pos, '-') ||
        !read_digits(text, pos, 2, month) || !accept(text, pos, '-') ||
        !read_digits(text, pos, 2, day))
        return std::nullopt;
    if (accept(text, pos, 'T') || accept(text, pos, ' ')) {
        if (!read_digits(text, pos, 2, hour) || !accept(text, pos, ':') ||
            !read_digits(text, pos, 2, minute))
            return std::nullopt;
        if (accept(text, pos, ':')) {
            if (!read_digits(text, pos, 2, second)) return std::nullopt;
            if (accept(text, pos, '.') || accept(text, pos, ',')) {
                // Up to milliseconds; finer digits are dropped.
                int scale = 100, digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    if (scale > 0) millis += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
            }
        }
    }
    if (!valid_fields(month, day, hour, minute, second)) return std::nullopt;
    if (pos == text.size()) return local_to_utc_ms(year, month, day, hour, minute, second, millis);
    if (accept(text, pos, 'Z') || accept(text, pos, 'z')) {
        if (pos != text.size()) return std::nullopt;
        return offset_to_utc_ms(year, month, day, hour, minute, second, millis, 0);
    }
    const bool west = text[pos] == '-';
    if (!accept(text, pos, '+') && !accept(text, pos, '-')) return std::nullopt;
    int offset_hours = 0, offset_minutes = 0;
    if (!read_digits(text, pos, 2, offset_hours)) return std::nullopt;
    accept(text, pos, ':');
    if (!read_digits(text, pos, 2, offset_minutes) || pos != text.size() || offset_hours > 23 ||
        offset_minutes > 59)
        return std::nullopt;
    const int offset = (offset_hours * 3600 + offset_minutes * 60) * (west ? -1 : 1);
    return offset_to_utc_ms(year, month, day, hour, minute, second, millis, offset);
}
