#pragma once

#include "tools/host/HostOptions.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Options that more than one command takes, added as a group.

// The serial line of a controller: --device (required), --baud, --parity,
// --slave and --timeout.
void add_line_options(CLI::App& app, HostOptions& options);

// Where a command writes its result: -o/--output FILE.
CLI::Option* add_output(CLI::App& app, HostOptions& options);

// The driver: --plugin, --config and --verbose.
void add_driver_options(CLI::App& app, HostOptions& options);

// The run's statistics: --stats and --stats-every.
void add_stats_options(CLI::App& app, HostOptions& options);
