#pragma once

#include <optional>
#include <string>

#include "tools/history/HistoryStore.h"
#include "tools/history/TimeRangeText.h"
#include "tools/host/options/HostOptions.h"

// --from and --to of the commands that read the history store; each end is
// checked as it is parsed (time_problem), the range as a whole here. The
// range is of the controller --slave names, if any.

// The save times --from and --to give; none, saying why on standard error,
// when the range ends before it starts (exit with ExitCode::usage).
std::optional<TimeRange> time_range(const HostOptions& options, const char* command);

// For what draws or sums one controller (the report, the summary): a range
// of no controller, of a store that holds several, is made the first one's,
// and standard error says so and names the others. `several`: whether the
// store holds more than one.
StoreResult one_controller(const HistoryStore& store, TimeRange& range, const char* command,
                           bool* several = nullptr);
