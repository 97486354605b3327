#include "tools/host/AnswerCheck.h"

#include <modbus.h>

namespace {

constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr int kCrcBytes = 2;

std::uint16_t be16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void put_be16(std::vector<std::uint8_t>& frame, unsigned value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

std::uint8_t function_of(LineRequest::Kind kind) {
    switch (kind) {
        case LineRequest::Kind::read_bits:
            return MODBUS_FC_READ_COILS;
        case LineRequest::Kind::read_registers:
            return MODBUS_FC_READ_HOLDING_REGISTERS;
        case LineRequest::Kind::write_register:
            return MODBUS_FC_WRITE_SINGLE_REGISTER;
        case LineRequest::Kind::write_registers:
            return MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    }
    return 0;
}

LineAnswer bad(FrameFault fault, std::string detail) {
    LineAnswer answer;
    answer.fault = LineFault::bad_frame;
    answer.frame_fault = fault;
    answer.detail = std::move(detail);
    return answer;
}

LineAnswer wrong_length(int length) {
    return bad(FrameFault::wrong_length, "answer of " + std::to_string(length) + " bytes");
}

}  // namespace

std::optional<std::vector<std::uint8_t>> request_frame(const LineRequest& request, int slave,
                                                       std::string& error) {
    const bool read = request.kind == LineRequest::Kind::read_bits ||
                      request.kind == LineRequest::Kind::read_registers;
    const bool single = request.kind == LineRequest::Kind::write_register;
    const int limit = request.kind == LineRequest::Kind::read_bits ? MODBUS_MAX_READ_BITS
                      : request.kind == LineRequest::Kind::read_registers
                          ? MODBUS_MAX_READ_REGISTERS
                      : single ? 1
                               : MODBUS_MAX_WRITE_REGISTERS;
    if (request.count < 1 || request.count > limit ||
        (!read && request.values.size() != static_cast<std::size_t>(request.count))) {
        error = std::string("cannot ") + (read ? "read " : "write ") +
                std::to_string(request.count) + (read ? " values" : " registers");
        return std::nullopt;
    }
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(slave), function_of(request.kind)};
    put_be16(frame, static_cast<unsigned>(request.address));
    if (single) {
        put_be16(frame, request.values[0]);
    } else {
        put_be16(frame, static_cast<unsigned>(request.count));
        if (!read) {
            frame.push_back(static_cast<std::uint8_t>(request.count * 2));
            for (std::uint16_t value : request.values) put_be16(frame, value);
        }
    }
    return frame;
}

LineAnswer judge_answer(const LineRequest& request, int slave, const std::uint8_t* frame,
                        int length) {
    // libmodbus hands back an answer of another slave empty.
    if (length == 0 || frame[0] != slave)
        return bad(FrameFault::wrong_slave, length == 0
                                                ? "answer of another slave"
                                                : "answer of slave " + std::to_string(frame[0]));
    if (length < 2 + kCrcBytes) return wrong_length(length);
    const std::uint8_t function = function_of(request.kind);
    if (frame[1] == (function | kExceptionFlag)) {
        if (length != 3 + kCrcBytes) return wrong_length(length);
        LineAnswer answer;
        answer.fault = LineFault::exception;
        answer.exception_code = frame[2];
        answer.detail = modbus_strerror(MODBUS_ENOBASE + frame[2]);
        return answer;
    }
    if (frame[1] != function)
        return bad(FrameFault::wrong_function,
                   "answer with function code " + std::to_string(frame[1]));

    LineAnswer answer;
    switch (request.kind) {
        case LineRequest::Kind::read_bits: {
            const int bytes = (request.count + 7) / 8;
            if (length != 3 + bytes + kCrcBytes || frame[2] != bytes) return wrong_length(length);
            answer.bits.resize(static_cast<std::size_t>(request.count));
            modbus_set_bits_from_bytes(answer.bits.data(), 0, static_cast<unsigned>(request.count),
                                       frame + 3);
            return answer;
        }
        case LineRequest::Kind::read_registers: {
            const int bytes = request.count * 2;
            if (length != 3 + bytes + kCrcBytes || frame[2] != bytes) return wrong_length(length);
            for (int i = 0; i < request.count; ++i)
                answer.registers.push_back(be16(frame + 3 + 2 * i));
            return answer;
        }
        case LineRequest::Kind::write_register:
        case LineRequest::Kind::write_registers:
            break;
    }
    // slave, function, address, value or quantity, CRC
    if (length != 6 + kCrcBytes) return wrong_length(length);
    if (be16(frame + 2) != request.address)
        return bad(FrameFault::wrong_address,
                   "answer for register " + std::to_string(be16(frame + 2)));
    if (request.kind == LineRequest::Kind::write_register)
        answer.registers = {be16(frame + 4)};
    else
        answer.registers = {function, be16(frame + 4)};
    return answer;
}
