/*
 * Turns each request and answer into one line of text and hands it to the sink. sent() and
 * received() work out when their frame began and ended on the wire, and head() makes a time stamp
 * and a silence of that, measured against the end it stored for the frame before. The calls
 * therefore have to come in the order of the frames. The words after the bytes come from
 * request_meaning(), to which answer_meaning() adds what an answer brought back.
 */
#include "tools/line/FrameTrace.h"

#include <algorithm>
#include <cstdio>

namespace line {

namespace {

constexpr int kCrcBytes = 2;

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

double ms(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1e6; }

// What the answer says, for an answer that the host took.
std::string answer_meaning(const LineRequest& request, const std::uint8_t* frame, int length) {
    std::string text = request_meaning(request);
    switch (request.kind) {
        case LineRequest::Kind::read_bits:
        case LineRequest::Kind::read_registers: {
            // A read answer holds its byte count after slave and function; a frame too short to
            // have one shows 0 bytes.
            const int bytes = length > 2 ? frame[2] : 0;
            return text + ", " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
        }
        case LineRequest::Kind::write_register:
        case LineRequest::Kind::write_registers:
            if (length < 6) return text;
            // High byte first: 04 D2 gives 4 << 8 | 210 = 1234. For a single register this is its
            // value, for several their count.
            return text + ", echoed " + std::to_string(frame[4] << 8 | frame[5]);
    }
    return text;
}

std::string verdict(const LineAnswer& answer) {
    if (answer.ok()) return "ok";
    if (answer.fault == LineFault::bad_crc) return "CRC error";
    return answer.describe();
}

}  // namespace

std::string request_meaning(const LineRequest& request) {
    std::string text = "FC " + std::to_string(function_code(request.kind)) + " ";
    switch (request.kind) {
        case LineRequest::Kind::read_bits:
        case LineRequest::Kind::read_registers:
            return text + request.describe();
        case LineRequest::Kind::write_register:
            return text + "register " + std::to_string(request.address) + " = " +
                   (request.values.empty() ? "?" : std::to_string(request.values[0]));
        case LineRequest::Kind::write_registers:
            // Address 40 with a count of 3 gives "registers 40-42, 3 values".
            return text + "registers " + std::to_string(request.address) + "-" +
                   std::to_string(request.address + request.count - 1) + ", " +
                   std::to_string(request.count) + " values";
    }
    return text;
}

FrameTrace::FrameTrace(Sink sink, std::chrono::nanoseconds character)
    : sink_(std::move(sink)), character_(character) {}

std::string FrameTrace::head(clock::time_point stamp, std::optional<clock::time_point> start,
                             clock::time_point end) {
    // The first frame sets the zero of the time stamps. Taking its own start as the last end makes
    // its silence 0.0 ms.
    if (!started_) {
        started_ = true;
        first_ = stamp;
        last_end_ = start.value_or(stamp);
    }
    char text[96];
    // A start before the stored end would give a negative silence, so it shows a dash, as an
    // unknown start does.
    if (start && *start >= last_end_)
        std::snprintf(text, sizeof text, "t %.3f ms  silence %.1f ms", ms(stamp - first_),
                      ms(*start - last_end_));
    else
        std::snprintf(text, sizeof text, "t %.3f ms  silence -", ms(stamp - first_));
    last_end_ = std::max(last_end_, end);
    return text;
}

void FrameTrace::sent(clock::time_point when, const LineRequest& request,
                      const std::vector<std::uint8_t>& frame) {
    // On the wire from `when` on, for its own time.
    const clock::time_point end = when + wire(frame.size() + kCrcBytes);
    sink_(head(when, when, end) + "  ->  " + hex(frame.data(), frame.size()) + " +CRC  " +
          whose(request) + request_meaning(request));
}

void FrameTrace::received(clock::time_point when, const LineRequest& request,
                          const std::uint8_t* frame, int length, const LineAnswer& answer) {
    // With a bad CRC the length is not relied on either: no start is worked out from it.
    const bool taken = length > 0 && answer.fault != LineFault::bad_crc;
    // Its last byte has just come: it began its own time on the wire ago.
    const auto start =
        taken ? std::optional<clock::time_point>(when - wire(static_cast<std::size_t>(length)))
              : std::nullopt;
    // Without a start the end still moves on to `when`, so the silence before the next request
    // counts from the moment the host gave up.
    std::string line = head(when, start, when) + "  <-  ";
    line += taken ? hex(frame, static_cast<std::size_t>(length)) : std::string("(none)");
    line += "  " + verdict(answer) + "  " + whose(request);
    line += answer.ok() ? answer_meaning(request, frame, length) : request_meaning(request);
    sink_(line);
}

std::string FrameTrace::whose(const LineRequest& request) const {
    if (!name_slaves_ || request.slave == 0) return {};
    return "slave " + std::to_string(request.slave) + " ";
}

FrameTrace::clock::duration FrameTrace::wire(std::size_t bytes) const {
    // Multiplied in nanoseconds before the cast, so that rounding happens once: 8 bytes of
    // 1,145,833 ns each take 9,166,664 ns.
    return std::chrono::duration_cast<clock::duration>(character_ * static_cast<long long>(bytes));
}

}  // namespace line
