#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/ModbusContext.h"
#include "tools/host/LineFault.h"
#include "tools/host/LineSettings.h"

// One request of the driver, as the bench host puts it on the line.
struct LineRequest {
    enum class Kind { read_bits, read_registers, write_register, write_registers };

    Kind kind = Kind::read_bits;
    int address = 0;
    int count = 0;                      // bits or registers read, registers written
    std::vector<std::uint16_t> values;  // what a write sends

    // "coils 10-15", "registers 0-20", "write registers 40-42": how the
    // request is named in reports and statistics.
    std::string describe() const;
};

// What was wrong with an answer that came back whole and with a good CRC.
enum class FrameFault { none, wrong_slave, wrong_function, wrong_length, wrong_address };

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
    int stale_bytes = 0;                        // flushed from the line before the request went out
    std::vector<std::uint8_t> bits;
    std::vector<std::uint16_t> registers;
};

// A Modbus RTU master on one serial device. Framing, CRC, timeouts and the
// slave filter are libmodbus's; what the answer holds is judged against the
// request by AnswerCheck.
class RtuLine {
public:
    // Opens the device; on failure returns null and says why in `error`.
    static std::unique_ptr<RtuLine> open(const LineSettings& settings, std::string& error);

    LineAnswer exchange(const LineRequest& request);

private:
    RtuLine(ModbusPtr ctx, int slave) : ctx_(std::move(ctx)), slave_(slave) {}

    LineAnswer transact(const LineRequest& request);

    ModbusPtr ctx_;
    int slave_;
};
