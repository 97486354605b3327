#include "tools/host/HistoryRange.h"

#include "tools/history/TimeText.h"

std::string time_problem(const std::string& text) {
    if (parse_time(text)) return {};
    return "'" + text +
           "' is no time: give 2024-03-07, 2024-03-07T09:05 or 2024-03-07 09:05:02.5, "
           "with Z or an offset such as +08:00 after it, or none for the local zone";
}

TimeRange time_range(const HostOptions& options) {
    TimeRange range;
    if (options.from) range.from_ms = parse_time(*options.from);
    if (options.to) range.to_ms = parse_time(*options.to);
    return range;
}
