#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>

#include "device/DeviceClock.h"

// Both device clocks under a test's hand. One set of clocks per test
// program: tests that use it must not run in parallel threads.
struct FakeClock {
    static inline boost::posix_time::ptime local{boost::gregorian::date(2024, 3, 7),
                                                 boost::posix_time::time_duration(9, 5, 2)};
    static inline DeviceClock::monotonic_point monotonic{std::chrono::hours(1000)};

    static boost::posix_time::ptime local_now() { return local; }
    static DeviceClock::monotonic_point monotonic_now() { return monotonic; }

    static void advance(std::chrono::seconds seconds) {
        local += boost::posix_time::seconds(static_cast<long>(seconds.count()));
        monotonic += seconds;
    }

    static DeviceClock clock() { return DeviceClock{&local_now, &monotonic_now}; }
};
