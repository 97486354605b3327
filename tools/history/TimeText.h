#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times of the history: milliseconds since the epoch, UTC, shown and read
// as ISO 8601 with their zone.
enum class Zone { local, utc };

// "2024-03-07T09:05:02.123+08:00" in the local zone, "2024-03-07T01:05:02.123Z" in UTC.
std::string iso8601(std::int64_t utc_ms, Zone zone);
void append_iso8601(std::int64_t utc_ms, Zone zone, std::string& out);

// A time as a person writes one: "2024-03-07", "2024-03-07T09:05",
// "2024-03-07 09:05:02.5", each with "Z", "+08:00" or "+0800" after it, or
// none for the local zone. Nothing when the text is not such a time.
// A day that does not exist (2024-02-30) is no time.
std::optional<std::int64_t> parse_time(std::string_view text);

// 28 to 31 for months 1 to 12 of the proleptic Gregorian calendar; 0 for another month.
int days_in_month(int year, int month);

// Milliseconds since the epoch of a calendar time in the local zone (an hour
// that the clock shows twice is taken as mktime takes it), or at a given
// offset from UTC.
std::optional<std::int64_t> local_to_utc_ms(int year, int month, int day, int hour, int minute,
                                            int second, int millis);
std::int64_t offset_to_utc_ms(int year, int month, int day, int hour, int minute, int second,
                              int millis, int utc_offset_s);

// The local or UTC calendar fields of `utc_ms`, and the zone's offset then.
struct CivilTime {
    int year, month, day, hour, minute, second, millis;
    long utc_offset_s;
};
CivilTime civil_time(std::int64_t utc_ms, Zone zone);

// ISO 8601 texts of many times in a row, as iso8601() writes them. The
// zone's offset is looked up once per hour of UTC, not per time: glibc's
// localtime takes a lock and reads the zone's rules on every call.
class TimeFormatter {
public:
    static constexpr std::size_t kMaxSize = 48;

    explicit TimeFormatter(Zone zone) : zone_(zone) {}

    // Writes at most kMaxSize bytes at `out`; returns their end.
    char* write(std::int64_t utc_ms, char* out);
    CivilTime civil(std::int64_t utc_ms);

private:
    long offset_at(std::int64_t utc_s);

    Zone zone_;
    // An hour of UTC [start, end) known to hold no change of the offset.
    std::int64_t window_start_ = 0;
    std::int64_t window_end_ = 0;
    long window_offset_ = 0;
};
