#include "tools/history/TimeRangeText.h"

#include "tools/history/TimeText.h"

namespace {

bool digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// The month and day of a text that starts as a date does, for saying that
// the day is not in its month.
bool date_fields(std::string_view text, int& year, int& month, int& day) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
        !digits(text.substr(5, 2)) || !digits(text.substr(8, 2)))
        return false;
    year = std::stoi(std::string(text.substr(0, 4)));
    month = std::stoi(std::string(text.substr(5, 2)));
    day = std::stoi(std::string(text.substr(8, 2)));
    return true;
}

}  // namespace

std::string time_problem(const std::string& text) {
    if (parse_time(text)) return {};
    const std::string quoted = "'" + text + "'";
    int year = 0, month = 0, day = 0;
    if (date_fields(text, year, month, day) && month >= 1 && month <= 12 &&
        day > days_in_month(year, month))
        return quoted + " is no day of the calendar: " + text.substr(0, 7) + " has " +
               std::to_string(days_in_month(year, month)) + " days";
    return quoted +
           " is no time: give 2024-03-07, 2024-03-07T09:05 or 2024-03-07 09:05:02.5, "
           "with Z or an offset such as +08:00 after it, or none for the local zone";
}

std::optional<TimeRange> parse_time_range(const std::optional<std::string>& from,
                                          const std::optional<std::string>& to,
                                          std::string& error) {
    TimeRange range;
    for (const auto& [text, end] :
         {std::pair{&from, &range.from_ms}, std::pair{&to, &range.to_ms}}) {
        if (!*text) continue;
        *end = parse_time(**text);
        if (!*end) {
            error = time_problem(**text);
            return std::nullopt;
        }
    }
    if (range.from_ms && range.to_ms && *range.from_ms > *range.to_ms) {
        error = "from " + *from + " is later than to " + *to +
                ": a range runs from its start up to its end";
        return std::nullopt;
    }
    return range;
}
