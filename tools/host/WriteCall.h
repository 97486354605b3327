#pragma once

#include <chrono>

#include "tools/host/LineSettings.h"
#include "tools/host/LineTransport.h"
#include "tools/host/WriteOperands.h"
#include "tools/host/WriteOutcome.h"

// One run of registers written through the driver (code 206 for one, 210 for
// several), waiting up to `patience` for the answer, and its outcome as the
// driver judged the echo. The write command and writes asked for over the
// broker both go this way.
WriteOutcome write_and_wait(LineTransport& transport, const RegisterWrite& write,
                            std::chrono::milliseconds patience);

// Long enough for libmodbus to give up on a write's answer and recover the line.
std::chrono::milliseconds write_patience(const LineSettings& settings);
