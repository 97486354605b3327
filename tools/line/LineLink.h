#pragma once

#include <string>

#include "tools/common/ModbusContext.h"
#include "tools/line/LineFault.h"
#include "tools/line/LineSettings.h"

namespace line {

// What RtuLine's frames travel on. libmodbus frames and checks every answer
// on each link; a link only opens the context, flushes it and names its
// failures.
// - serial: libmodbus's RTU backend on the device, locked for our use alone.
// - rtu_over_tcp: libmodbus has no backend for RTU frames on a TCP stream, so
//   its RTU backend is handed a connected socket: it reads and writes the
//   socket as it would a serial port, with its own framing and CRC, and only
//   opening, flushing and closing are done here. A device server turns the
//   stream into the serial line's bytes, so its silences still count.
// - modbus_tcp: libmodbus's TCP backend on a socket connected here, so that
//   a refused, reset or unanswered connection is told apart.
namespace line_link {

// A context for `settings`, connected; none with `error` and `fault` when
// it cannot be opened.
ModbusPtr open(const LineSettings& settings, std::string& error, LineFault& fault);

// Connects a context that open() made, again; false with `error` and `fault`.
bool reconnect(modbus_t* ctx, const LineSettings& settings, std::string& error, LineFault& fault);

// Drops whatever has come in and not been read; returns how many bytes, when known.
int flush(modbus_t* ctx, LineLink link);

// The fault a failed call on the link stands for, by its errno.
LineFault fault_of(LineLink link, int error);

// "HOST:PORT" into its parts; false when it is no such text.
bool split_address(const std::string& text, std::string& host, int& port);

}  // namespace line_link

}  // namespace line
