/*
 * Turns a boost time into the host's packed stamp, dropping fractions of a second.
 */
#include "host/host_types.h"

ttime_t get_ttime(boost::posix_time::ptime time) {
    ttime_t stamp{};
    // Not-a-date-time and the infinities have no calendar fields, so they give an all-zero stamp.
    if (time.is_special()) return stamp;
    const auto date = time.date();
    const auto clock = time.time_of_day();
    stamp.year = static_cast<std::uint16_t>(date.year());
    stamp.month = static_cast<std::uint8_t>(date.month());
    stamp.day = static_cast<std::uint8_t>(date.day());
    stamp.hour = static_cast<std::uint8_t>(clock.hours());
    stamp.minute = static_cast<std::uint8_t>(clock.minutes());
    stamp.second = static_cast<std::uint8_t>(clock.seconds());
    return stamp;
}
