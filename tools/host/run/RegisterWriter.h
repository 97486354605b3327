#pragma once

#include <chrono>

#include "tools/host/run/WriteOperands.h"
#include "tools/host/run/WriteOutcome.h"
#include "tools/line/LineSettings.h"
#include "tools/line/LineTransport.h"

// One write through the driver, as the write command and the console's
// write form make it: code 206 for one register, 210 for a run, then the
// wait for the answer, the driver's outcome and what the line got.
WriteReport write_through_driver(line::LineTransport& transport, const RegisterWrite& write,
                                 std::chrono::milliseconds patience);

// Long enough for the line to give up on the answer and settle.
std::chrono::milliseconds write_patience(const line::LineSettings& settings);
