#include "tools/host/RtuLine.h"

#include <modbus.h>

#include <cerrno>

namespace {

constexpr std::uint8_t kExceptionFlag = 0x80;

std::uint16_t be16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void put_be16(std::vector<std::uint8_t>& frame, unsigned value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

LineAnswer failure(LineFault fault, std::string detail = {}, int exception_code = 0) {
    LineAnswer answer;
    answer.fault = fault;
    answer.detail = std::move(detail);
    answer.exception_code = exception_code;
    return answer;
}

// The failure that libmodbus's errno stands for; its text only where the
// fault's name does not say it all.
LineAnswer failure_of_errno(int error) {
    const LineFault fault = line_fault_of_errno(error);
    const int code = exception_code_of_errno(error);
    const bool plain = fault == LineFault::timeout || fault == LineFault::bad_crc;
    return failure(fault, plain ? std::string() : modbus_strerror(error), code);
}

}  // namespace

std::string LineRequest::describe() const {
    const bool bits = kind == Kind::read_bits;
    std::string text =
        kind == Kind::read_bits || kind == Kind::read_registers ? "reading " : "writing ";
    text += bits ? "coils " : "registers ";
    text += std::to_string(address);
    if (count != 1) text += "-" + std::to_string(address + count - 1);
    return text;
}

std::string LineAnswer::describe() const {
    std::string text = line_fault_text(fault);
    if (fault == LineFault::exception) text += " " + std::to_string(exception_code);
    return detail.empty() ? text : text + ": " + detail;
}

std::unique_ptr<RtuLine> RtuLine::open(const LineSettings& settings, std::string& error) {
    modbus_t* ctx = modbus_new_rtu(settings.device.c_str(), settings.baud, settings.parity,
                                   settings.data_bits, settings.stop_bits);
    if (ctx == nullptr) {
        error = settings.device + ": " + modbus_strerror(errno);
        return nullptr;
    }
    const auto split = [](std::chrono::milliseconds ms) {
        return std::pair<std::uint32_t, std::uint32_t>(
            static_cast<std::uint32_t>(ms.count() / 1000),
            static_cast<std::uint32_t>(ms.count() % 1000 * 1000));
    };
    const auto [response_s, response_us] = split(settings.response_timeout);
    const auto [byte_s, byte_us] = split(settings.byte_timeout);
    // Link recovery waits out and flushes a late answer after a timeout, so it
    // is not taken for the answer to the next request; protocol recovery does
    // the same after a bad frame.
    if (modbus_set_slave(ctx, settings.slave) == -1 ||
        modbus_set_response_timeout(ctx, response_s, response_us) == -1 ||
        modbus_set_byte_timeout(ctx, byte_s, byte_us) == -1 ||
        modbus_set_error_recovery(
            ctx, static_cast<modbus_error_recovery_mode>(MODBUS_ERROR_RECOVERY_LINK |
                                                         MODBUS_ERROR_RECOVERY_PROTOCOL)) == -1 ||
        modbus_connect(ctx) == -1) {
        error = settings.device + ": " + modbus_strerror(errno);
        modbus_free(ctx);
        return nullptr;
    }
    return std::unique_ptr<RtuLine>(new RtuLine(ModbusPtr(ctx), settings.slave));
}

LineAnswer RtuLine::exchange(const LineRequest& request) {
    // Whatever is left on the line belongs to no request of ours.
    modbus_flush(ctx_.get());
    switch (request.kind) {
        case LineRequest::Kind::read_bits:
        case LineRequest::Kind::read_registers:
            return read(request);
        case LineRequest::Kind::write_register:
        case LineRequest::Kind::write_registers:
            return write(request);
    }
    return failure(LineFault::line_error, "unknown request");
}

LineAnswer RtuLine::read(const LineRequest& request) {
    LineAnswer answer;
    int got = -1;
    if (request.kind == LineRequest::Kind::read_bits) {
        answer.bits.resize(static_cast<std::size_t>(request.count));
        got = modbus_read_bits(ctx_.get(), request.address, request.count, answer.bits.data());
    } else {
        answer.registers.resize(static_cast<std::size_t>(request.count));
        got = modbus_read_registers(ctx_.get(), request.address, request.count,
                                    answer.registers.data());
    }
    if (got == -1) return failure_of_errno(errno);
    if (got != request.count)
        return failure(LineFault::bad_frame, "answer holds " + std::to_string(got) + " values");
    return answer;
}

// libmodbus's own write calls neither hand back the echoed value nor accept a
// wrong echoed count, and both are what the driver judges; so the request
// goes out raw and the answer is decoded here, once libmodbus has checked its
// framing and CRC.
LineAnswer RtuLine::write(const LineRequest& request) {
    const bool single = request.kind == LineRequest::Kind::write_register;
    const std::uint8_t function =
        single ? MODBUS_FC_WRITE_SINGLE_REGISTER : MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    if (request.count < 1 || request.values.size() != static_cast<std::size_t>(request.count) ||
        (single && request.count != 1) || request.count > MODBUS_MAX_WRITE_REGISTERS)
        return failure(LineFault::line_error,
                       "cannot write " + std::to_string(request.count) + " registers");

    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(slave_), function};
    put_be16(frame, static_cast<unsigned>(request.address));
    if (single) {
        put_be16(frame, request.values[0]);
    } else {
        put_be16(frame, static_cast<unsigned>(request.count));
        frame.push_back(static_cast<std::uint8_t>(request.count * 2));
        for (std::uint16_t value : request.values) put_be16(frame, value);
    }
    if (modbus_send_raw_request(ctx_.get(), frame.data(), static_cast<int>(frame.size())) == -1)
        return failure_of_errno(errno);

    std::uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    const int len = modbus_receive_confirmation(ctx_.get(), rsp);
    if (len == -1) return failure_of_errno(errno);
    // An answer of another slave comes back empty from libmodbus's filter.
    if (len == 0 || rsp[0] != slave_) return failure_of_errno(EMBBADSLAVE);
    if (rsp[1] == (function | kExceptionFlag)) {
        const int code = len > 2 ? rsp[2] : 0;
        return failure(LineFault::exception, modbus_strerror(MODBUS_ENOBASE + code), code);
    }
    // slave, function, address, value or quantity, CRC
    if (rsp[1] != function || len != 8)
        return failure(LineFault::bad_frame, "answer with function code " + std::to_string(rsp[1]));
    if (be16(rsp + 2) != request.address)
        return failure(LineFault::bad_frame,
                       "answer for register " + std::to_string(be16(rsp + 2)));

    LineAnswer answer;
    if (single)
        answer.registers = {be16(rsp + 4)};
    else
        answer.registers = {function, be16(rsp + 4)};
    return answer;
}
