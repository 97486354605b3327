#pragma once

#include <optional>
#include <string>

#include "tools/history/HistoryStore.h"
#include "tools/history/TimeRangeText.h"
#include "tools/host/options/HostOptions.h"

// --from and --to of the commands that read the history store; each end is
// checked as it is parsed (time_problem), the range as a whole here.

// The save times --from and --to give; none, saying why on standard error,
// when the range ends before it starts (exit with ExitCode::usage).
std::optional<TimeRange> time_range(const HostOptions& options, const char* command);
