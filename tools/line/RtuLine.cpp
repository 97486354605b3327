/*
 * Carries out one Modbus request at a time and turns whatever comes back, failures included, into
 * a LineAnswer. exchange() clears the line, builds the frame and calls transact(), which sends it,
 * waits in receive(), decodes the answer and then sits out the silence that must follow it. A
 * failed exchange sets unsettled_, and the next one then starts with settle(), so that a late
 * answer is not taken for its own. context_slave_ mirrors the slave set in the libmodbus context.
 * Nothing here locks, so exchanges must not overlap.
 */
#include "tools/line/RtuLine.h"

#include <modbus.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "tools/common/CharacterTime.h"
#include "tools/line/FrameTrace.h"
#include "tools/line/LineLink.h"
#include "tools/line/ResponseTimeout.h"

namespace line {

namespace {

constexpr std::uint8_t kExceptionFlag = 0x80;
// How much of the silence after an answer is watched awake rather than
// slept: about what a woken thread is late by, so that the watch costs a few
// microseconds a frame and the silence ends within one or two of its time.
constexpr std::chrono::microseconds kAwakeEnd{25};
// How often a wait on the line looks at the stop flag.
constexpr std::chrono::microseconds kStopSlice{100 * 1000};

// Modbus sends the high byte first: 0x01 0x2C is 300.
std::uint16_t be16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void put_be16(std::vector<std::uint8_t>& frame, unsigned value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

int max_read(LineRequest::Kind kind) {
    return kind == LineRequest::Kind::read_bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
}

LineAnswer failure(LineFault fault, std::string detail = {}, int exception_code = 0) {
    LineAnswer answer;
    answer.fault = fault;
    answer.detail = std::move(detail);
    answer.exception_code = exception_code;
    return answer;
}

// Sets the frame fault beside the line fault, since the statistics choose their column from both.
LineAnswer bad_frame(FrameFault kind, std::string detail) {
    LineAnswer answer = failure(LineFault::bad_frame, std::move(detail));
    answer.frame_fault = kind;
    return answer;
}

}  // namespace

std::uint8_t function_code(LineRequest::Kind kind) {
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

// Rounded up, so that the wait is not shorter than the silence itself.
std::chrono::microseconds inter_frame_silence(const LineSettings& settings) {
    const auto character =
        character_time(settings.baud, settings.data_bits, settings.parity, settings.stop_bits);
    return std::chrono::ceil<std::chrono::microseconds>(frame_silence(settings.baud, character));
}

std::string LineRequest::describe() const {
    // The wording for writes goes by the count, not the kind: a write_registers of one register is
    // also named "write register".
    std::string text = kind == Kind::read_bits        ? "coils "
                       : kind == Kind::read_registers ? "registers "
                       : count == 1                   ? "write register "
                                                      : "write registers ";
    text += std::to_string(address);
    // The range ends at its last address: 21 values from 0 give "0-20".
    if (count != 1) text += "-" + std::to_string(address + count - 1);
    return text;
}

std::string LineAnswer::describe() const {
    std::string text = line_fault_text(fault);
    if (fault == LineFault::exception) text += " " + std::to_string(exception_code);
    return detail.empty() ? text : text + ": " + detail;
}

// Gives null when the link does not open; the fault is dropped and only the error text reaches the
// caller.
std::unique_ptr<RtuLine> RtuLine::open(const LineSettings& settings, std::string& error) {
    LineFault fault = LineFault::none;
    ModbusPtr ctx = line_link::open(settings, error, fault);
    if (!ctx) return nullptr;
    return std::unique_ptr<RtuLine>(new RtuLine(std::move(ctx), settings));
}

// context_slave_ starts as the settings' slave, so the first request to that slave does not set it
// again: the context from open() must already carry it.
RtuLine::RtuLine(ModbusPtr ctx, const LineSettings& settings)
    : ctx_(std::move(ctx)),
      device_(settings.device),
      settings_(settings),
      slave_(settings.slave),
      context_slave_(settings.slave),
      response_timeout_(settings.response_timeout.value_or(default_response_timeout(settings))),
      silence_(inter_frame_silence(settings)) {}

// Keeps the same context and connects it again. Success clears unsettled_, so the next exchange
// skips the long wait in settle(); a failure leaves the flag as it was.
bool RtuLine::reopen(std::string& error) {
    modbus_close(ctx_.get());
    LineFault fault = LineFault::none;
    if (!line_link::reconnect(ctx_.get(), settings_, error, fault)) return false;
    unsettled_ = false;
    return true;
}

LineAnswer RtuLine::exchange(const LineRequest& request) {
    // An RTU answer carries no number that ties it to its request, so a late one to the same slave
    // and function could pass for the answer to this request.
    if (unsettled_) settle();
    // Whatever is left on the line belongs to no request of ours.
    const int stale = line_link::flush(ctx_.get(), settings_.link);
    // Slave 0 in a request means the line's own slave.
    const int slave = request.slave != 0 ? request.slave : slave_;
    // libmodbus drops answers of any slave but its context's.
    if (slave != context_slave_ && modbus_set_slave(ctx_.get(), slave) == 0) context_slave_ = slave;
    // The frame starts at the slave address and has no CRC: modbus_send_raw_request adds what the
    // link needs around it.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(slave)};
    switch (request.kind) {
        case LineRequest::Kind::read_bits:
        case LineRequest::Kind::read_registers:
            // Checked before anything is sent, so a refused request puts no bytes on the line.
            if (request.count < 1 || request.count > max_read(request.kind))
                return failure(LineFault::line_error,
                               "cannot read " + std::to_string(request.count) + " values");
            frame.push_back(function_code(request.kind));
            put_be16(frame, static_cast<unsigned>(request.address));
            put_be16(frame, static_cast<unsigned>(request.count));
            break;
        case LineRequest::Kind::write_register:
        case LineRequest::Kind::write_registers: {
            const bool single = request.kind == LineRequest::Kind::write_register;
            // The values must match the count exactly, as the frame takes its quantity from one
            // and its data from the other.
            if (request.count < 1 ||
                request.values.size() != static_cast<std::size_t>(request.count) ||
                (single && request.count != 1) || request.count > MODBUS_MAX_WRITE_REGISTERS)
                return failure(LineFault::line_error,
                               "cannot write " + std::to_string(request.count) + " registers");
            frame.push_back(function_code(request.kind));
            put_be16(frame, static_cast<unsigned>(request.address));
            // A single write carries just address and value, with no quantity or byte count.
            if (single) {
                put_be16(frame, request.values[0]);
                break;
            }
            put_be16(frame, static_cast<unsigned>(request.count));
            // The byte count has one byte, which the limit above keeps it within: 123 registers
            // make 246.
            frame.push_back(static_cast<std::uint8_t>(request.count * 2));
            for (std::uint16_t value : request.values) put_be16(frame, value);
            break;
        }
    }
    LineAnswer answer = transact(request, slave, std::move(frame));
    // Any answer that is not ok, an exception included, makes the next exchange wait for a quiet
    // line first.
    unsettled_ = !answer.ok();
    // Adds the bytes flushed before the request to those transact() found after the answer. A
    // failed flush gives a negative number and counts as none.
    answer.stale_bytes += stale > 0 ? stale : 0;
    return answer;
}

LineAnswer RtuLine::transact(const LineRequest& request, int slave,
                             std::vector<std::uint8_t> frame) {
    const auto sent = std::chrono::steady_clock::now();
    // errno is read at once, before another call can change it.
    if (modbus_send_raw_request(ctx_.get(), frame.data(), static_cast<int>(frame.size())) == -1)
        return failure_now(errno);
    if (trace_ != nullptr) trace_->sent(sent, request, frame);
    std::uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    const int len = receive(rsp);
    // Taken right after the last byte was read, because the silence is measured from here.
    const auto received = std::chrono::steady_clock::now();
    LineAnswer answer = len == -1 ? failure_now(errno) : decode_carried(request, slave, rsp, len);
    if (len != -1) {
        // This call also does the waiting: when it returns 0 on a healthy line, the silence is
        // over and the next request may go out.
        const int extra = silence_broken(received);
        if (extra > 0) {
            // Extra bytes overrule even an answer that decoded well, since its frame did not end
            // where it should. The new answer starts without stale bytes, so they are set again
            // below.
            answer =
                bad_frame(FrameFault::extra_bytes,
                          std::to_string(extra) + " bytes within the silence after the answer");
            answer.stale_bytes = extra;
        }
    }
    if (trace_ != nullptr) trace_->received(received, request, rsp, len, answer);
    return answer;
}

// Returns the answer's length, 0 for one that libmodbus filtered out, or -1 with errno set. A stop
// and a timeout set errno as libmodbus would, so failure_now() handles all failures alike.
int RtuLine::receive(std::uint8_t* rsp) {
    using clock = std::chrono::steady_clock;
    // Fixed once, so the slices do not lengthen the wait: a timeout of 350 ms is waited for as
    // about 100, 100, 100 and 50 ms.
    const auto deadline = clock::now() + response_timeout_;
    for (;;) {
        if (stopped()) {
            errno = EINTR;
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Only the wait for the first byte is sliced: a timeout there has
        // read nothing, so the next slice starts the same frame afresh.
        const auto slice = std::min<std::chrono::microseconds>(left, kStopSlice);
        // libmodbus takes whole seconds and the remaining microseconds apart: a full slice is 0
        // and 100000.
        modbus_set_response_timeout(ctx_.get(), static_cast<std::uint32_t>(slice.count() / 1000000),
                                    static_cast<std::uint32_t>(slice.count() % 1000000));
        const int len = modbus_receive_confirmation(ctx_.get(), rsp);
        if (len == -1 && errno == ETIMEDOUT && clock::now() < deadline) continue;
        return len;
    }
}

LineAnswer RtuLine::decode_carried(const LineRequest& request, int slave, const std::uint8_t* rsp,
                                   int len) const {
    if (settings_.link != LineLink::modbus_tcp) return decode(request, slave, rsp, len);
    // Modbus TCP carries the RTU frame's address and PDU behind its own
    // header (transaction 0 as a raw request is sent, protocol 0, the length
    // of what follows) and without the CRC, which TCP's own checks replace.
    // Once the header holds, the rest is checked as that RTU frame.
    constexpr int kMbap = 6;
    // The smallest frame that passes has a slave and a function behind the header. An answer with
    // one register is 11 bytes long: 6 of header and 5 that follow, so its length field must say
    // 5.
    if (len < kMbap + 2 || be16(rsp) != 0 || be16(rsp + 2) != 0 || be16(rsp + 4) != len - kMbap)
        return bad_frame(FrameFault::wrong_length,
                         "answer with a Modbus TCP header that does not fit it");
    std::vector<std::uint8_t> frame(rsp + kMbap, rsp + len);
    // decode() counts the CRC in its lengths: the 5 bytes of a one-register answer become the 7 it
    // expects, 3 + 2 + 2.
    frame.resize(frame.size() + 2);  // the CRC's place, never read
    return decode(request, slave, frame.data(), static_cast<int>(frame.size()));
}

// The checks run from the outside in: slave, exception, function, then length and content. The CRC
// is not looked at here, as libmodbus reports a wrong one as an error of the receive.
LineAnswer RtuLine::decode(const LineRequest& request, int slave, const std::uint8_t* rsp,
                           int len) const {
    const std::uint8_t function = function_code(request.kind);
    // An answer of another slave comes back empty from libmodbus's filter.
    if (len == 0 || rsp[0] != slave)
        return bad_frame(FrameFault::wrong_slave, modbus_strerror(EMBBADSLAVE));
    // An exception answers with the request's function code and the top bit set, 0x83 for 0x03. It
    // must be caught before the next check, which would call it a wrong function.
    if (rsp[1] == (function | kExceptionFlag)) {
        // An exception answer too short to hold a code counts as code 0.
        const int code = len > 2 ? rsp[2] : 0;
        return failure(LineFault::exception, exception_name(code), code);
    }
    if (rsp[1] != function)
        return bad_frame(FrameFault::wrong_function,
                         "answer with function code " + std::to_string(rsp[1]));

    LineAnswer answer;
    const auto count = static_cast<std::size_t>(request.count);
    switch (request.kind) {
        case LineRequest::Kind::read_bits:
        case LineRequest::Kind::read_registers: {
            const bool bits = request.kind == LineRequest::Kind::read_bits;
            // slave, function, byte count, data, CRC
            const int bytes = bits ? (request.count + 7) / 8 : 2 * request.count;
            // The byte count in the frame and the length received must both fit the request, so
            // the loops below stay within the data.
            if (len < 3 || rsp[2] != bytes || len != 3 + bytes + 2)
                return bad_frame(FrameFault::wrong_length,
                                 "answer holds " + std::to_string(len < 3 ? 0 : rsp[2]) +
                                     " bytes of data, not " + std::to_string(bytes));
            if (bits) {
                answer.bits.resize(count);
                // The lowest bit of each byte comes first: coil 10 of the answer is bit 2 of
                // rsp[4].
                for (std::size_t i = 0; i < count; ++i)
                    answer.bits[i] = static_cast<std::uint8_t>(rsp[3 + i / 8] >> (i % 8) & 1);
            } else {
                answer.registers.resize(count);
                for (std::size_t i = 0; i < count; ++i) answer.registers[i] = be16(rsp + 3 + 2 * i);
            }
            return answer;
        }
        case LineRequest::Kind::write_register:
        case LineRequest::Kind::write_registers:
            // slave, function, address, value or quantity, CRC
            if (len != 8)
                return bad_frame(FrameFault::wrong_length,
                                 "answer of " + std::to_string(len) + " bytes");
            if (be16(rsp + 2) != request.address)
                return bad_frame(FrameFault::wrong_address,
                                 "answer for register " + std::to_string(be16(rsp + 2)));
            // A single write gives back the one value echoed by the controller; a multiple write
            // gives two entries, the function code and the quantity.
            if (request.kind == LineRequest::Kind::write_register)
                answer.registers = {be16(rsp + 4)};
            else
                answer.registers = {function, be16(rsp + 4)};
            return answer;
    }
    return failure(LineFault::line_error, "unknown request");
}

// Turns an errno from sending or receiving into an answer. Messages for a lost line name the
// device, and ECONNRESET gets its own words for each kind of link.
LineAnswer RtuLine::failure_now(int error) const {
    const LineFault fault = line_link::fault_of(settings_.link, error);
    // EINTR means a stop only while the stop flag is set; otherwise it is reported like any other
    // error.
    if (error == EINTR && stopped()) return failure(LineFault::line_error, "interrupted");
    if (fault == LineFault::device_gone)
        return failure(
            fault,
            device_ + ": " + (error == ECONNRESET ? "the line hung up" : std::strerror(error)));
    if (fault == LineFault::connection_reset)
        return failure(fault, device_ + ": " +
                                  (error == ECONNRESET ? "the peer ended the connection"
                                                       : std::strerror(error)));
    // For these two the fault's own text says it all, so the detail stays empty.
    const bool plain = fault == LineFault::timeout || fault == LineFault::bad_crc;
    return failure(fault, plain ? std::string() : modbus_strerror(error),
                   exception_code_of_errno(error));
}

// Waits until the silence after the answer has passed and returns 0, or returns early with the
// number of unread bytes when some arrive within it.
int RtuLine::silence_broken(std::chrono::steady_clock::time_point answered) {
    using clock = std::chrono::steady_clock;
    const int fd = modbus_get_socket(ctx_.get());
    // A gateway keeps the serial line's silences itself: over Modbus TCP
    // only bytes already behind the answer break it.
    const auto until =
        answered +
        (settings_.link == LineLink::modbus_tcp ? std::chrono::microseconds(0) : silence_);
    for (;;) {
        // A thread woken from a sleep comes some tens of microseconds late,
        // on every answer of a round: the sleep ends short of the silence
        // and its last stretch is watched awake, so that the next request
        // follows the silence closely and never falls inside it.
        const auto nap =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until - clock::now() - kAwakeEnd);
        // With a silence of 1750 us the sleep lasts about 1725 us. After that the nap is negative,
        // the wait becomes zero and the loop polls without sleeping until the time is up.
        const timespec wait{0, nap.count() > 0 ? static_cast<long>(nap.count()) : 0};
        pollfd p{fd, POLLIN, 0};
        // ppoll takes nanoseconds, where poll could not wait for less than a millisecond.
        const int rc = ::ppoll(&p, 1, &wait, nullptr);
        if (rc > 0 && (p.revents & POLLIN)) break;
        // A hang-up reads as an empty input: the next exchange finds it out.
        if (rc != 0 || clock::now() >= until) return 0;
    }
    int unread = 0;
    // The bytes are only counted here and stay in the input. As they make the answer a bad frame,
    // settle() discards them at the next exchange without counting them again.
    if (::ioctl(fd, FIONREAD, &unread) != 0) return 0;
    return unread;
}

// Discards input until the line has been quiet for a whole response timeout, the time an answer is
// given to arrive.
void RtuLine::settle() {
    using clock = std::chrono::steady_clock;
    const int fd = modbus_get_socket(ctx_.get());
    auto quiet_until = clock::now() + response_timeout_;
    while (!stopped()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until - clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so that a stop is noticed soon even with a long timeout.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (rc < 0 && errno != EINTR) break;
        // A slice that ran out or was interrupted goes back to check the stop flag and the time
        // left.
        if (rc <= 0) continue;
        // A gone device is the next request's to find.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        line_link::flush(ctx_.get(), settings_.link);
        // Each arrival starts the quiet time afresh, since more of the same late answer may
        // follow.
        quiet_until = clock::now() + response_timeout_;
    }
    // Also runs after a stop or an error, and takes what came in since the last look.
    line_link::flush(ctx_.get(), settings_.link);
}

}  // namespace line
