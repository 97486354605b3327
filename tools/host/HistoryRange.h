#pragma once

#include <string>

#include "tools/history/HistoryStore.h"
#include "tools/host/HostOptions.h"

// --from and --to of the commands that read the history store.

// What is wrong with a time given on the command line; empty when it is one.
std::string time_problem(const std::string& text);

// The save times --from and --to give; both were checked as they were parsed.
TimeRange time_range(const HostOptions& options);
