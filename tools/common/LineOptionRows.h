#pragma once

#include <iterator>

#include "tools/common/OptionRow.h"

// The serial line as both tools take it on the command line, and as the bench
// host reads it from its configuration file: one row each.
namespace line_rows {

// The speeds a serial port is set to; libmodbus quietly runs any other at 9600.
inline constexpr int kStandardBauds[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                         38400, 57600, 115200, 230400, 460800, 921600};

inline constexpr TextRow kDevice{"device", "PATH", "serial device"};
inline constexpr TextRow kTcp{
    "tcp", "HOST:PORT",
    "the line through a serial device server: RTU frames over TCP (instead of --device)"};
inline constexpr TextRow kModbusTcp{
    "modbus-tcp", "HOST:PORT",
    "the line through a Modbus TCP gateway, the slave address as unit id (instead of --device)"};
inline constexpr NumberRow<int> kBaud{"baud",
                                      "N",
                                      9600,
                                      300,
                                      921600,
                                      "line speed, a standard rate",
                                      nullptr,
                                      std::begin(kStandardBauds),
                                      std::end(kStandardBauds)};
inline constexpr ChoiceRow<char, 6> kParity{
    "parity",
    "N|E|O",
    'N',
    {{"N", 'N'}, {"E", 'E'}, {"O", 'O'}, {"none", 'N'}, {"even", 'E'}, {"odd", 'O'}},
    "parity (none, even or odd also do); 8 data bits, 1 "
    "stop bit"};
inline constexpr NumberRow<int> kSlave{"slave", "N", 1, 1, 247, "slave address"};
inline constexpr NumberRow<int> kTimeoutMs{
    "timeout",
    "MS",
    500,
    1,
    60000,
    "answer timeout in milliseconds",
    "from the line speed: twice the longest exchange on the wire, plus 250"};

}  // namespace line_rows
