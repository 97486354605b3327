#pragma once

#include <cstddef>
#include <iterator>
#include <string>

// Why a request on the line got no usable answer: a closed list, each with
// one text, for round reports and per-request counts.
enum class LineFault {
    none,         // answered
    timeout,      // no answer within the response timeout
    bad_crc,      // an answer whose CRC is wrong
    bad_frame,    // an answer of the wrong slave, function, address, length or count
    exception,    // an exception answer; its code comes with it
    device_gone,  // the serial device went away (unplugged, closed)
    line_error,   // any other failure of the serial port
    // A line over TCP (a serial device server, a Modbus TCP gateway):
    connection_refused,  // nothing listens at HOST:PORT
    connection_reset,    // the peer closed or reset the connection
    peer_silent,         // the connection was not taken within the response timeout
};

struct LineFaultRow {
    LineFault fault;
    const char* text;
};

// In the order of the enumeration.
inline constexpr LineFaultRow kLineFaults[] = {
    {LineFault::none, "answered"},
    {LineFault::timeout, "timeout"},
    {LineFault::bad_crc, "bad CRC"},
    {LineFault::bad_frame, "bad frame"},
    {LineFault::exception, "exception"},
    {LineFault::device_gone, "device gone"},
    {LineFault::line_error, "line error"},
    {LineFault::connection_refused, "connection refused"},
    {LineFault::connection_reset, "connection reset"},
    {LineFault::peer_silent, "silent peer"},
};

constexpr const char* line_fault_text(LineFault fault) {
    return kLineFaults[static_cast<std::size_t>(fault)].text;
}

constexpr bool line_faults_in_order() {
    for (std::size_t i = 0; i < std::size(kLineFaults); ++i)
        if (static_cast<std::size_t>(kLineFaults[i].fault) != i) return false;
    return std::size(kLineFaults) == static_cast<std::size_t>(LineFault::peer_silent) + 1;
}
static_assert(line_faults_in_order(), "kLineFaults has every fault, in order");

// The line itself is gone, not just this answer: the device, or the
// connection to it. The run ends there unless it reconnects.
constexpr bool line_gone(LineFault fault) {
    return fault == LineFault::device_gone || fault == LineFault::connection_reset ||
           fault == LineFault::connection_refused || fault == LineFault::peer_silent;
}

// The fault that libmodbus's `errno` after a failed call stands for.
LineFault line_fault_of_errno(int error);

// The exception code an `errno` of libmodbus carries; 0 when it is no exception.
int exception_code_of_errno(int error);

// The name of a Modbus exception code ("Illegal data address"); codes that
// Modbus does not define say so rather than pass for an errno.
std::string exception_name(int code);
