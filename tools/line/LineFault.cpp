/*
 * Sorts the errno values that libmodbus leaves after a failed call into line faults, and gets
 * exception codes and names out of them.
 */
#include "tools/line/LineFault.h"

#include <modbus.h>

#include <cerrno>

namespace line {

int exception_code_of_errno(int error) {
    // libmodbus reports an exception as MODBUS_ENOBASE plus its code, so code 2 comes back as 2.
    // System errors turn negative here and libmodbus's other errors start at MODBUS_EXCEPTION_MAX;
    // both give 0.
    const int code = error - MODBUS_ENOBASE;
    return code >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && code < MODBUS_EXCEPTION_MAX ? code : 0;
}

std::string exception_name(int code) {
    if (code >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && code < MODBUS_EXCEPTION_MAX)
        return modbus_strerror(MODBUS_ENOBASE + code);
    return "not a Modbus exception code";
}

LineFault line_fault_of_errno(int error) {
    if (exception_code_of_errno(error) != 0) return LineFault::exception;
    switch (error) {
        case ETIMEDOUT:
            return LineFault::timeout;
        case EMBBADCRC:
            return LineFault::bad_crc;
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
        case EMBUNKEXC:
            return LineFault::bad_frame;
        case EIO:
        case ENXIO:
        case ECONNRESET:  // libmodbus's name for an end of file: the line hung up
        case ENODEV:
        case EBADF:
            return LineFault::device_gone;
        default:
            return LineFault::line_error;
    }
}

}  // namespace line
