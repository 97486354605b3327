#include "tools/host/CommandOptions.h"

#include <CLI/CLI.hpp>

#include "tools/common/CliRows.h"
#include "tools/common/LineOptionRows.h"
#include "tools/host/HostOptionRows.h"

void add_line_options(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, line_rows::kDevice, o.device)->required();
    cli_rows::add(app, line_rows::kBaud, o.baud);
    cli_rows::add(app, line_rows::kParity, o.parity);
    cli_rows::add(app, line_rows::kSlave, o.slave);
    cli_rows::add(app, line_rows::kTimeoutMs, o.timeout_ms);
}

void add_stats_options(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kStats, o.stats);
    cli_rows::add(app, host_rows::kStatsEvery, o.stats_every);
}

CLI::Option* add_output(CLI::App& app, HostOptions& o) {
    return app.add_option("-o,--output", o.output, host_rows::kOutput.help)
        ->type_name(host_rows::kOutput.value_name);
}

void add_driver_options(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kPlugin, o.plugin);
    cli_rows::add(app, host_rows::kConfig, o.config);
    cli_rows::add(app, host_rows::kVerbose, o.verbose);
}
