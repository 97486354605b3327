#pragma once

#include <json/value.h>

#include <array>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <memory>
#include <string>

#include "tests/bench/BenchHost.h"
#include "tests/support/VorlanProbe.h"

// How the driver's local clock moves while an operation is measured.
enum class LocalClock {
    same_second,  // the real clock: a call falls in the second of the one before
    new_second,   // another second at every reading: each call converts its own
};

// "same-second" or "new-second"; false for anything else.
bool parse_local_clock(const std::string& text, LocalClock& clock);

// One driver on a host that does nothing, with what the operations below
// need around it.
struct BenchDriver {
    BenchSeam seam;
    BenchController controller;
    std::unique_ptr<VorlanProbe> driver;
    Json::Value settings;
    std::string name;                 // the signal a value query asks for
    std::array<char, 64 * 1024> out;  // large enough for any snapshot text
    int retlen = 0;

    explicit BenchDriver(LocalClock clock = LocalClock::same_second);
    void configure(const Json::Value& config);
    void round();
    int ioctl(int code, int outlen);
};

// The operations that are timed (vorlan_bench) and counted (vorlan_cost),
// under the same names. `prepare` brings a fresh driver to where the
// operation starts; `between`, if set, runs unmeasured before each run;
// `check` tells whether the last run did what the name says.
struct Operation {
    const char* name;
    const char* what;
    void (*prepare)(BenchDriver&);
    void (*run)(BenchDriver&);
    void (*between)(BenchDriver&);
    void (*check)(BenchDriver&);
    bool rounds_alongside = false;  // another thread completes rounds meanwhile
};

extern const Operation kOperations[];
extern const std::size_t kOperationCount;

// The settings of mode 0 and of mode 3 with 32 thresholdSetting members.
Json::Value mode_settings(int mode);
Json::Value threshold_settings();

// The driver's own local time (device/LocalTimeCache.h), another second at
// every reading.
boost::posix_time::ptime new_second_local_now();
