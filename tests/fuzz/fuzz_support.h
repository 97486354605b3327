#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/FakeClock.h"
#include "tests/support/JsonText.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "vorlan/command_codes.h"

namespace fuzz {

// The driver logs a line per control call and per round; at fuzzing speed
// that is most of the run time. Its log has no bearing on what is checked.
inline void quiet_console() { std::cout.setstate(std::ios::badbit); }

// Every input starts from the same clocks, so a crash replays exactly.
inline void start_clocks(VorlanProbe& driver) {
    FakeClock::local = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 7),
                                                boost::posix_time::time_duration(9, 5, 2));
    FakeClock::monotonic = DeviceClock::monotonic_point(std::chrono::hours(1000));
    driver.clock_ = FakeClock::clock();
}

// A driver as an input starts it: the same clocks always, and a reporting
// mode from the input when its first byte asks for one.
inline void start_driver(VorlanProbe& driver, FuzzedDataProvider& input) {
    start_clocks(driver);
    if (input.ConsumeBool()) driver.b_mode_ = input.ConsumeIntegralInRange(0, 4);
}

// A driver behind a recording host, for inputs that drive rounds through
// the host's calls. Threshold reports are not kept: an input makes thousands.
struct SeamRig {
    SeamRig() {
        seam.record_reports = false;
        AttachHostSeam(driver, &seam);
        start_clocks(driver);
    }

    RecordingSeam seam;
    VorlanProbe driver;
};

// Get_Value as any host module asks: a refusal (no round yet, too old, a
// name the driver does not serve) is an answer too.
inline void query(VorlanProbe& driver, const std::string& name) {
    try {
        driver.Get_Value(0, name);
    } catch (const std::out_of_range&) {
    }
}

// Moves both clocks on by up to 90 s, past the driver's 60 s age limit.
inline void advance_clocks(FuzzedDataProvider& input) {
    FakeClock::advance(std::chrono::seconds(input.ConsumeIntegralInRange(0, 90)));
}

// What an input does, step by step: each step is the action of the table
// that its next bytes pick, until the input is used up.
template <typename Subject, std::size_t N>
void run_steps(FuzzedDataProvider& input, Subject& subject,
               void (*const (&actions)[N])(Subject&, FuzzedDataProvider&)) {
    while (input.remaining_bytes() > 0)
        actions[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)](subject, input);
}

// A caller's buffer of exactly `size` bytes on the heap, so that AddressSanitizer
// sees any access past it; new[] of 0 bytes still gives a pointer to nothing.
inline std::unique_ptr<unsigned char[]> exact_buffer(std::size_t size) {
    return std::unique_ptr<unsigned char[]>(new unsigned char[size]);
}

// The snapshot as a host reads it: ask for the size, then give exactly that.
// The text must be one JSON document on one line, ended by a newline.
inline Json::Value snapshot(VorlanProbe& driver) {
    int needed = -7;
    check(driver.DeviceIoControl(kSnapshotText, nullptr, 0, nullptr, 0, needed) == -1,
          "801 into no buffer succeeded");
    check(needed > 0, "801 did not say how much it needs");

    const auto out = exact_buffer(static_cast<std::size_t>(needed));
    int retlen = -7;
    check(driver.DeviceIoControl(kSnapshotText, nullptr, 0, out.get(), needed, retlen) == 0,
          "801 into a buffer of the size it asked for failed");
    check(retlen == needed, "801 text changed size without a round");

    const std::string text(reinterpret_cast<const char*>(out.get()),
                           static_cast<std::size_t>(retlen));
    check(text.back() == '\n' && text.find('\n') == text.size() - 1,
          "801 text is not one line ended by a newline");
    Json::Value document;
    std::string errors;
    check(read_json(text, document, errors), "801 text is not JSON");
    return document;
}

}  // namespace fuzz
