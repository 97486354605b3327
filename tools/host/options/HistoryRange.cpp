/*
 * Turns the time options into a range for the history store and settles which controller it
 * covers. time_range parses the ends and copies the slave option; one_controller then narrows a
 * range without a slave to the first one the store lists.
 */
#include "tools/host/options/HistoryRange.h"

#include "tools/host/views/Console.h"

std::optional<TimeRange> time_range(const HostOptions& options, const char* command) {
    std::string error;
    std::optional<TimeRange> range = parse_time_range(options.from, options.to, error);
    if (!range) say(std::string("vorlan-host ") + command + ": " + error);
    if (range) range->slave = options.slave;
    return range;
}

StoreResult one_controller(const HistoryStore& store, TimeRange& range, const char* command,
                           bool* several) {
    std::vector<int> slaves;
    StoreResult r = store.controllers(slaves);
    // Events that cannot be read are named by their reader; the rows still tell.
    if (!r.ok()) r = store.controllers(slaves, HistoryStore::Holding::rows);
    if (several) *several = slaves.size() > 1;
    // A failed result is passed on, and the range stays as it was. With slaves 2, 5 and 7 and none
    // named, 2 is taken and "5, 7" are listed.
    if (!r.ok() || slaves.size() < 2 || range.slave) return r;
    range.slave = slaves.front();
    std::string others;
    for (std::size_t i = 1; i < slaves.size(); ++i)
        others += (i > 1 ? ", " : "") + std::to_string(slaves[i]);
    say(std::string("vorlan-host ") + command + ": " + store.path() +
        " holds several controllers: slave " + std::to_string(slaves.front()) +
        " taken; --slave N for another (" + others + ")");
    return {};
}
