#include "tools/report/ZoneOffsets.h"

#include <algorithm>

Json::Value zone_offsets(std::int64_t from, std::int64_t to, Zone zone) {
    constexpr std::int64_t kHourMs = 3'600'000;
    const auto offset = [zone](std::int64_t ms) { return civil_time(ms, zone).utc_offset_s; };
    Json::Value offsets(Json::arrayValue);
    const auto append = [&offsets](std::int64_t ms, long seconds) {
        Json::Value entry(Json::arrayValue);
        entry.append(static_cast<Json::Int64>(ms));
        entry.append(static_cast<Json::Int64>(seconds));
        offsets.append(entry);
    };
    long current = offset(from);
    append(from, current);
    // Zones change their offset on the hour or half hour, never twice in one.
    for (std::int64_t at = from; at < to;) {
        const std::int64_t next = std::min(at + kHourMs, to);
        if (offset(next) != current) {
            std::int64_t before = at, after = next;  // the change is in (before, after]
            while (after - before > 1) {
                const std::int64_t middle = before + (after - before) / 2;
                (offset(middle) == current ? before : after) = middle;
            }
            current = offset(after);
            append(after, current);
        }
        at = next;
    }
    return offsets;
}
