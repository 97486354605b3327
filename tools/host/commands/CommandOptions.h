#pragma once

#include "tools/host/options/HostOptions.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Options that more than one command takes, added as a group.

// The serial line of a controller: --device (required), --baud, --parity,
// --slave and --timeout. With `several`, --slave takes a list of controllers
// on the line.
void add_line_options(CLI::App& app, HostOptions& options, bool several = false);

// Where a command writes its result: -o/--output FILE.
CLI::Option* add_output(CLI::App& app, HostOptions& options);

// The driver: --plugin, --config and --verbose.
void add_driver_options(CLI::App& app, HostOptions& options);

// What the run shows of the line: --trace, --stats and --stats-every.
void add_stats_options(CLI::App& app, HostOptions& options);

// The live console: --http and --allow-write; returns --http.
CLI::Option* add_console_options(CLI::App& app, HostOptions& options);

// What a polling run keeps and hands on, besides the line: --history,
// --line-lost, --history-dir, the MQTT options, the statistics and the
// console.
void add_round_outputs(CLI::App& app, HostOptions& options);
