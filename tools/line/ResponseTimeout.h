#pragma once

#include <chrono>

#include "tools/line/LineSettings.h"

namespace line {

// How long the bench host waits for an answer unless told: twice the time on
// the wire of its longest exchange (the longest request and the longest
// answer of the poll plan, each with the silence before it) and a quarter
// second for the controller to turn round, which takes up to 150 ms.
std::chrono::milliseconds default_response_timeout(const LineSettings& settings);

}  // namespace line
