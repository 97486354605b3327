#pragma once

#include <string_view>

// Why a request on the line got no usable answer: a closed list, each with
// one text (line_fault_text), for round reports and per-request counts.
enum class LineFault {
    none,         // answered
    timeout,      // no answer within the response timeout
    bad_crc,      // an answer whose CRC is wrong
    bad_frame,    // an answer of the wrong slave, function, address, length or count
    exception,    // an exception answer; its code comes with it
    device_gone,  // the serial device went away (unplugged, closed)
    line_error,   // any other failure of the serial port
};

constexpr const char* line_fault_text(LineFault fault) {
    switch (fault) {
        case LineFault::none:
            return "answered";
        case LineFault::timeout:
            return "timeout";
        case LineFault::bad_crc:
            return "bad CRC";
        case LineFault::bad_frame:
            return "bad frame";
        case LineFault::exception:
            return "exception";
        case LineFault::device_gone:
            return "device gone";
        case LineFault::line_error:
            return "line error";
    }
    return "?";
}

// The fault that libmodbus's `errno` after a failed call stands for.
LineFault line_fault_of_errno(int error);

// The exception code an `errno` of libmodbus carries; 0 when it is no exception.
int exception_code_of_errno(int error);
