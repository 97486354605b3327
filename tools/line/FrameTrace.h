#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/line/RtuLine.h"

namespace line {

// --trace: one line for every frame the host sends or receives, as it
// happens:
//
//   t 1204.312 ms  silence 3.7 ms  ->  01 01 00 00 00 08 +CRC  FC 1 coils 0-7
//   t 1222.841 ms  silence 11.5 ms <-  01 01 01 40 50 78  ok  FC 1 coils 0-7, 1 byte
//   t 1631.950 ms  silence -        <-  (none)  timeout  FC 3 registers 0-20
//
// With several controllers on the line each frame names its slave:
//
//   t 1204.312 ms  silence 3.7 ms  ->  02 01 00 00 00 08 +CRC  slave 2 FC 1 coils 0-7
//
// Times count from the first frame. The silence before a frame is what is
// left of the time since the previous frame ended once the frame's own time
// on the wire at the line's speed is taken off; libmodbus adds a request's
// CRC on its way out and checks an answer's, so a request shows "+CRC" and an
// answer with a bad CRC shows no bytes.
class FrameTrace {
public:
    using clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;

    FrameTrace(Sink sink, std::chrono::nanoseconds character);

    // Each frame names the slave of its request, for a line with several.
    void name_slaves(bool on) { name_slaves_ = on; }

    // `frame` without its CRC, put on the line at `when`.
    void sent(clock::time_point when, const LineRequest& request,
              const std::vector<std::uint8_t>& frame);
    // The answer as libmodbus handed it back at `when` (CRC included), none
    // when `length` is -1; `answer` is what the host made of it.
    void received(clock::time_point when, const LineRequest& request, const std::uint8_t* frame,
                  int length, const LineAnswer& answer);

private:
    // The line's head: the time stamp, the silence from the end of the last
    // frame to `start` (none: not known), and where this frame ends.
    std::string head(clock::time_point stamp, std::optional<clock::time_point> start,
                     clock::time_point end);
    clock::duration wire(std::size_t bytes) const;
    // "slave 2 " when slaves are named, else nothing.
    std::string whose(const LineRequest& request) const;

    Sink sink_;
    std::chrono::nanoseconds character_;
    bool name_slaves_ = false;
    bool started_ = false;
    clock::time_point first_{};
    clock::time_point last_end_{};
};

// "FC 3 registers 0-20", "FC 6 register 40 = 1234": what a request asks for.
std::string request_meaning(const LineRequest& request);

}  // namespace line
