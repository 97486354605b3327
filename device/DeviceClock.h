#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <ctime>

#include "device/LocalTimeCache.h"

// The local time now, at second resolution: what second_clock::local_time()
// gives, for a few dozen instructions instead of a zone lookup.
inline boost::posix_time::ptime cached_local_time() {
    static LocalTimeCache cache;
    return cache.at(std::time(nullptr));
}

// The two clocks a device reads: local wall time, which stamps records and
// may be set back by a late time sync, and a monotonic clock, which never
// jumps and so keeps staleness honest. Tests put fakes in their place.
struct DeviceClock {
    using monotonic_point = std::chrono::steady_clock::time_point;

    boost::posix_time::ptime (*local_now)() = &cached_local_time;
    monotonic_point (*monotonic_now)() = &std::chrono::steady_clock::now;
};
