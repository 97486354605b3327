#include "tools/host/RtuLine.h"

#include <modbus.h>

#include <cerrno>

#include "tools/host/AnswerCheck.h"
#include "tools/host/ResponseTimeout.h"

namespace {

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
    std::string text = kind == Kind::read_bits        ? "coils "
                       : kind == Kind::read_registers ? "registers "
                       : count == 1                   ? "write register "
                                                      : "write registers ";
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
    const auto [response_s, response_us] =
        split(settings.response_timeout.value_or(default_response_timeout(settings)));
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
    const int stale = modbus_flush(ctx_.get());
    LineAnswer answer = transact(request);
    answer.stale_bytes = stale > 0 ? stale : 0;
    return answer;
}

// The request goes out raw and its answer comes back whole: libmodbus frames
// both and checks the CRC; what the answer holds is judged here, so that a
// wrong function code tells from a wrong length, and a write's echo reaches
// the driver, which judges it (libmodbus's own calls keep both to themselves).
LineAnswer RtuLine::transact(const LineRequest& request) {
    std::string error;
    const auto frame = request_frame(request, slave_, error);
    if (!frame) return failure(LineFault::line_error, error);
    if (modbus_send_raw_request(ctx_.get(), frame->data(), static_cast<int>(frame->size())) == -1)
        return failure_of_errno(errno);
    std::uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_.get(), rsp);
    if (length == -1) return failure_of_errno(errno);
    return judge_answer(request, slave_, rsp, length);
}
