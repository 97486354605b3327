#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/ModbusContext.h"
#include "tools/line/LineFault.h"
#include "tools/line/LineSettings.h"

namespace line {

// One request of the driver, as the bench host puts it on the line.
struct LineRequest {
    enum class Kind { read_bits, read_registers, write_register, write_registers };

    Kind kind = Kind::read_bits;
    int address = 0;
    int count = 0;                      // bits or registers read, registers written
    std::vector<std::uint16_t> values;  // what a write sends
    int slave = 0;                      // the address it goes to; 0: the line's own (LineSettings)

    // "coils 10-15", "registers 0-20", "write registers 40-42": how the
    // request is named in reports and statistics.
    std::string describe() const;
};

// The Modbus function code of a request of this kind.
std::uint8_t function_code(LineRequest::Kind kind);

// The decoded answer: the bits or registers of a read, and for a write what
// the driver checks (a single write: the echoed value; a multiple write: the
// answer's function code and the echoed quantity).
struct LineAnswer {
    bool ok() const { return fault == LineFault::none; }
    // "timeout", "exception 4: Slave device or server failure": what went wrong.
    std::string describe() const;

    LineFault fault = LineFault::none;
    int exception_code = 0;                     // of an exception answer
    std::string detail;                         // what the fault's name leaves out, if anything
    FrameFault frame_fault = FrameFault::none;  // of a bad frame
    int stale_bytes = 0;  // flushed from the line before the request went out, or after the answer
    std::vector<std::uint8_t> bits;
    std::vector<std::uint16_t> registers;
};

class FrameTrace;

// The silence due between two frames: 3.5 characters at the line's speed
// and framing, and no less than 1.75 ms.
std::chrono::microseconds inter_frame_silence(const LineSettings& settings);

// A Modbus RTU master on one serial line, reached through its device or over
// TCP (tools/line/LineLink.h). Framing, CRC, timeouts and the
// slave check are libmodbus's; the line's discipline is kept here, because an
// RTU answer carries no request id: a stale answer with the shape of the
// next one would pass for it.
// - Before every request the line is flushed.
// - After a failed exchange the next one first waits until the line has been
//   quiet for a response timeout, then flushes it: a late answer dies there.
// - After every answer the line must stay silent for 3.5 characters (at least
//   1.75 ms); bytes in that silence break the exchange.
// libmodbus's own link recovery is off: on a device that has gone it would
// close and reopen it for ever inside one call.
class RtuLine {
public:
    // Opens the device; on failure returns null and says why in `error`.
    static std::unique_ptr<RtuLine> open(const LineSettings& settings, std::string& error);

    LineAnswer exchange(const LineRequest& request);

    // Closes the device and opens it again; false with `error` when it cannot.
    bool reopen(std::string& error);

    // After a failed exchange, the wait for a quiet line that the next
    // exchange would begin with, taken now; nothing after a good one. With
    // several slaves on the line, the wait is then the failed slave's.
    void settle_after_failure() {
        if (!unsettled_) return;
        settle();
        unsettled_ = false;
    }

    // Every wait on the line looks at `flag` at least every 100 ms and gives
    // up once it is set.
    void set_stop_flag(const std::atomic<bool>* flag) { stop_ = flag; }
    bool stopped() const { return stop_ != nullptr && *stop_; }

    // Every frame from now on goes to `trace` too (none: to nothing).
    void set_trace(FrameTrace* trace) { trace_ = trace; }

    const std::string& device() const { return device_; }
    std::chrono::microseconds silence() const { return silence_; }

private:
    RtuLine(ModbusPtr ctx, const LineSettings& settings);

    LineAnswer transact(const LineRequest& request, int slave, std::vector<std::uint8_t> frame);
    // An answer as its link carries it, brought to the RTU frame decode() checks.
    LineAnswer decode_carried(const LineRequest& request, int slave, const std::uint8_t* rsp,
                              int len) const;
    LineAnswer decode(const LineRequest& request, int slave, const std::uint8_t* rsp,
                      int len) const;
    // Waits for one frame within the response timeout, in slices that look at
    // the stop flag; its length, or -1 with errno set.
    int receive(std::uint8_t* rsp);
    // The fault of a failed call, with errno's text; the device's path too
    // when it went away.
    LineAnswer failure_now(int error) const;
    // Bytes that arrive within the inter-frame silence after an answer that
    // came whole at `answered`; 0 when it held.
    int silence_broken(std::chrono::steady_clock::time_point answered);
    // Waits until the line has been quiet for a response timeout, then flushes.
    void settle();

    ModbusPtr ctx_;
    std::string device_;
    LineSettings settings_;  // to connect again
    int slave_;              // of requests that name none
    int context_slave_;      // the one libmodbus lets answers through for
    std::chrono::milliseconds response_timeout_;
    std::chrono::microseconds silence_;
    const std::atomic<bool>* stop_ = nullptr;
    bool unsettled_ = false;  // the last exchange failed
    FrameTrace* trace_ = nullptr;
};

}  // namespace line
