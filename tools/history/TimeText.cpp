#include "tools/history/TimeText.h"

#include <charconv>
#include <ctime>

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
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

// A day the calendar has: mktime and the UTC arithmetic would roll 02-30 over into March.
bool valid_fields(int year, int month, int day, int hour, int minute, int second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

}  // namespace

namespace {

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

long local_offset(std::int64_t utc_s) {
    const auto seconds = static_cast<std::time_t>(utc_s);
    std::tm fields{};
    return localtime_r(&seconds, &fields) ? fields.tm_gmtoff : 0;
}

// The proleptic Gregorian date of a count of days since 1970-01-01.
void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
    days += 719'468;
    const std::int64_t era = floor_div(days, 146'097);
    const std::int64_t day_of_era = days - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

char* write_two(char* out, long value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

}  // namespace

long TimeFormatter::offset_at(std::int64_t utc_s) {
    if (zone_ == Zone::utc) return 0;
    if (utc_s >= window_start_ && utc_s < window_end_) return window_offset_;
    const long offset = local_offset(utc_s);
    // Offsets change at most once in an hour: the same at both its ends, the
    // same all through.
    const std::int64_t start = utc_s - floor_mod(utc_s, 3600);
    if (local_offset(start) == offset && local_offset(start + 3599) == offset) {
        window_start_ = start;
        window_end_ = start + 3600;
        window_offset_ = offset;
    }
    return offset;
}

CivilTime TimeFormatter::civil(std::int64_t utc_ms) {
    const std::int64_t utc_s = floor_div(utc_ms, 1000);
    const long offset = offset_at(utc_s);
    const std::int64_t local_s = utc_s + offset;
    const std::int64_t second_of_day = floor_mod(local_s, 86'400);
    CivilTime t{};
    civil_from_days(floor_div(local_s, 86'400), t.year, t.month, t.day);
    t.hour = static_cast<int>(second_of_day / 3600);
    t.minute = static_cast<int>(second_of_day / 60 % 60);
    t.second = static_cast<int>(second_of_day % 60);
    t.millis = static_cast<int>(floor_mod(utc_ms, 1000));
    t.utc_offset_s = offset;
    return t;
}

char* TimeFormatter::write(std::int64_t utc_ms, char* out) {
    const CivilTime t = civil(utc_ms);
    if (t.year >= 0 && t.year <= 9999) {
        out = write_two(out, t.year / 100);
        out = write_two(out, t.year % 100);
    } else {
        out = std::to_chars(out, out + 12, t.year).ptr;
    }
    *out++ = '-';
    out = write_two(out, t.month);
    *out++ = '-';
    out = write_two(out, t.day);
    *out++ = 'T';
    out = write_two(out, t.hour);
    *out++ = ':';
    out = write_two(out, t.minute);
    *out++ = ':';
    out = write_two(out, t.second);
    *out++ = '.';
    *out++ = static_cast<char>('0' + t.millis / 100);
    out = write_two(out, t.millis % 100);
    if (zone_ == Zone::utc) {
        *out++ = 'Z';
        return out;
    }
    const long minutes = t.utc_offset_s / 60;
    *out++ = minutes < 0 ? '-' : '+';
    const long magnitude = minutes < 0 ? -minutes : minutes;
    out = write_two(out, magnitude / 60 % 100);
    *out++ = ':';
    return write_two(out, magnitude % 60);
}

CivilTime civil_time(std::int64_t utc_ms, Zone zone) { return TimeFormatter(zone).civil(utc_ms); }

void append_iso8601(std::int64_t utc_ms, Zone zone, std::string& out) {
    char text[TimeFormatter::kMaxSize];
    out.append(text, TimeFormatter(zone).write(utc_ms, text));
}

std::string iso8601(std::int64_t utc_ms, Zone zone) {
    std::string text;
    append_iso8601(utc_ms, zone, text);
    return text;
}

namespace {

std::tm fields_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

}  // namespace

std::int64_t offset_to_utc_ms(int year, int month, int day, int hour, int minute, int second,
                              int millis, int utc_offset_s) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&fields)) - utc_offset_s;
    return seconds * 1000 + millis;
}

std::optional<std::int64_t> local_to_utc_ms(int year, int month, int day, int hour, int minute,
                                            int second, int millis) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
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
    if (!valid_fields(year, month, day, hour, minute, second)) return std::nullopt;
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
