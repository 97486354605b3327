#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>

// The local time, at second resolution, converted once per second. glibc
// re-reads the time zone's rule on every localtime_r in zones without daylight
// saving (Asia/Shanghai, say), some two thousand instructions a call, and a
// value query must read the local time each time.
inline boost::posix_time::ptime cached_local_time() {
    static std::mutex mutex;
    static std::time_t second = -1;
    static boost::posix_time::ptime local;

    const std::time_t now = std::time(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    if (now != second) {
        std::tm fields{};
        localtime_r(&now, &fields);
        local = boost::posix_time::ptime_from_tm(fields);
        second = now;
    }
    return local;
}

// The two clocks a device reads: local wall time, which stamps records and
// may be set back by a late time sync, and a monotonic clock, which never
// jumps and so keeps staleness honest. Tests put fakes in their place.
struct DeviceClock {
    using monotonic_point = std::chrono::steady_clock::time_point;

    boost::posix_time::ptime (*local_now)() = &cached_local_time;
    monotonic_point (*monotonic_now)() = &std::chrono::steady_clock::now;
};
