#pragma once

#include <optional>
#include <string>

#include "tools/history/HistoryStore.h"

// A range of save times as a person gives it, on the command line (--from,
// --to) and in the console's query (from=, to=): one reading and one set of
// messages for both.

// What is wrong with `text` as a time; empty when it is one.
std::string time_problem(const std::string& text);

// The range from `from` up to `to`, an end not given left open; none, with
// the reason in `error`, when an end is no time or the range ends before it starts.
std::optional<TimeRange> parse_time_range(const std::optional<std::string>& from,
                                          const std::optional<std::string>& to, std::string& error);
