#include "tools/host/options/HistoryRange.h"

#include "tools/host/views/Console.h"

std::optional<TimeRange> time_range(const HostOptions& options, const char* command) {
    std::string error;
    std::optional<TimeRange> range = parse_time_range(options.from, options.to, error);
    if (!range) say(std::string("vorlan-host ") + command + ": " + error);
    return range;
}
