#include "tools/host/HistoryRange.h"

#include "tools/host/Console.h"

std::optional<TimeRange> time_range(const HostOptions& options, const char* command) {
    std::string error;
    std::optional<TimeRange> range = parse_time_range(options.from, options.to, error);
    if (!range) say(std::string("vorlan-host ") + command + ": " + error);
    return range;
}
