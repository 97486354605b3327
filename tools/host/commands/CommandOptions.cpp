/*
 * Registers groups of command-line options on a command's CLI11 app and binds them to the fields
 * of HostOptions. Nothing is read here: the values arrive when CLI11 parses, through the bound
 * references and the callbacks, so both the app and the options object must outlive the parse.
 * Names and help come from shared row tables, while the ties between options (needs, excludes,
 * required) are set here. add_round_outputs() builds on the smaller groups and hands them its
 * --history option to depend on.
 */
#include "tools/host/commands/CommandOptions.h"

#include <CLI/CLI.hpp>
#include <utility>

#include "tools/common/CliRows.h"
#include "tools/common/LineOptionRows.h"
#include "tools/host/commands/ConfigOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/options/MqttOptionRows.h"
#include "tools/host/options/MqttOptions.h"
#include "tools/host/options/NotifyOptions.h"
#include "tools/line/LineLink.h"

using line::parse_slave_list;
namespace line_link = line::line_link;

namespace {

// --mqtt and the options that go with it; all of them need --mqtt, and
// --mqtt needs `history` (the store holds what waits for the broker).
void add_mqtt_options(CLI::App& app, HostMqttOptions& o, CLI::Option* history) {
    using namespace cli_rows;
    // The ties form a chain: --mqtt needs `history` and the others need --mqtt, so giving only the
    // CA file is refused, and so is --mqtt without a history.
    CLI::Option* url = add(app, mqtt_rows::kUrl, o.url)->needs(history);
    add(app, mqtt_rows::kCaFile, o.ca_file)->needs(url);
    add(app, mqtt_rows::kCredentials, o.credentials_file)->needs(url);
    add(app, mqtt_rows::kPrefix, o.prefix)->needs(url);
    add(app, mqtt_rows::kRefresh, o.refresh_minutes)->needs(url);
    add(app, mqtt_rows::kStatisticsEvery, o.statistics_every)->needs(url);
    add(app, mqtt_rows::kDiscovery, o.discovery)->needs(url);
    add(app, mqtt_rows::kAllowWrite, o.allow_write)->needs(url);
    add(app, mqtt_rows::kQueueLimit, o.queue_limit)->needs(url);
    add(app, mqtt_rows::kRetryMax, o.retry_max_seconds)->needs(url);
}

// --notify and the options that go with it; all of them need --notify, and
// --notify needs `history` (the store holds what waits for the receiver).
void add_notify_options(CLI::App& app, HostNotifyOptions& o, CLI::Option* history) {
    using namespace cli_rows;
    CLI::Option* url = add(app, notify_rows::kUrl, o.url)->needs(history);
    add(app, notify_rows::kKinds, o.kinds)->needs(url);
    add(app, notify_rows::kCaFile, o.ca_file)->needs(url);
    add(app, notify_rows::kRetryMax, o.retry_max_seconds)->needs(url);
    add(app, notify_rows::kQueueLimit, o.queue_limit)->needs(url);
}

}  // namespace

void add_line_options(CLI::App& app, HostOptions& o, bool several) {
    // Required unless a --config file is given, which may name it instead,
    // or the line is reached over TCP.
    CLI::Option* device = cli_rows::add(app, line_rows::kDevice, o.device)->required();
    // A CLI11 check returns an empty string to accept the value; any other text is the error shown
    // to the user.
    const auto address_check = [](const std::string& text) {
        std::string host;
        int port = 0;
        return line_link::split_address(text, host, port) ? std::string()
                                                          : std::string("must be HOST:PORT");
    };
    // Both TCP options are kept past the loop because they can be set against each other only once
    // the two exist.
    CLI::Option* over_tcp[2];
    std::size_t i = 0;
    for (auto [row, target] :
         {std::pair{&line_rows::kTcp, &o.tcp}, std::pair{&line_rows::kModbusTcp, &o.modbus_tcp}}) {
        // `target` is captured as a pointer into `o`, so each callback still writes to its own
        // field after the loop is over.
        over_tcp[i++] = cli_rows::add(app, *row,
                                      [device, target](const std::string& address) {
                                          *target = address;
                                          // --device was registered as required. An address given
                                          // here lifts that while parsing, before CLI11 looks for
                                          // missing options; without it a TCP run would be refused
                                          // for lacking a serial device.
                                          device->required(false);
                                      })
                            ->check(address_check, "", "")
                            ->excludes(device);
    }
    // The loop set each of them against --device only, so this completes the rule that a run has
    // one way to the line.
    over_tcp[0]->excludes(over_tcp[1]);
    cli_rows::add(app, line_rows::kBaud, o.baud);
    cli_rows::add(app, line_rows::kParity, o.parity);
    if (several)
        cli_rows::add(app, host_rows::kSlaves, [&o](const std::string& list) {
            // o.slaves is filled even for a single controller: a list holding just 3 gives slaves
            // {3} and slave 3, while a list of 3 and 4 leaves o.slave as it was.
            o.slaves = parse_slave_list(list);
            // One is the line's own slave, as a single --slave gives it.
            if (o.slaves.size() == 1) o.slave = o.slaves.front();
        });
    else
        cli_rows::add(app, line_rows::kSlave, o.slave);
    cli_rows::add(app, line_rows::kTimeoutMs, o.timeout_ms);
}

void add_stats_options(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kTrace, o.trace);
    cli_rows::add(app, host_rows::kStats, o.stats);
    cli_rows::add(app, host_rows::kStatsEvery, o.stats_every);
}

CLI::Option* add_console_options(CLI::App& app, HostOptions& o) {
    CLI::Option* http = cli_rows::add(app, host_rows::kHttp, o.http);
    // Allowing writes from the console means nothing without the console, so the option is refused
    // unless --http is given.
    cli_rows::add(app, host_rows::kAllowWrite, o.allow_write)->needs(http);
    return http;
}

CLI::Option* add_output(CLI::App& app, HostOptions& o) {
    // Registered directly because of its short form -o; help and value name still come from the
    // row.
    return app.add_option("-o,--output", o.output, host_rows::kOutput.help)
        ->type_name(host_rows::kOutput.value_name);
}

void add_driver_options(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kPlugin, o.plugin);
    // The file's benchHost members fill in what the command line leaves out.
    cli_rows::add(app, host_rows::kConfig, [&app, &o](const std::string& path) {
        o.config = path;
        // The options are looked up while parsing, not while registering, so groups added to the
        // app after this one are filled from the file as well.
        apply_config_members(app, path);
    });
    cli_rows::add(app, host_rows::kVerbose, o.verbose);
}

void add_round_outputs(CLI::App& app, HostOptions& o) {
    // Kept because most options below can only work on a stored history and are tied to it with
    // needs().
    CLI::Option* history = cli_rows::add(app, host_rows::kHistory, o.history);
    CLI::Option* line_lost = cli_rows::add(app, host_rows::kLineLost, o.line_lost_seconds);
    CLI::Option* lost_after_rounds =
        cli_rows::add(app, host_rows::kLostAfterRounds, o.lost_after_rounds);
    cli_rows::add(app, host_rows::kNoConfirm, o.no_confirm)->needs(history);
    cli_rows::add(app, host_rows::kServiceHours, o.service_hours)->needs(history);
    cli_rows::add(app, host_rows::kServiceDays, o.service_days)->needs(history);
    cli_rows::add(app, host_rows::kExerciseAt, o.exercise_at)->needs(history);
    cli_rows::add(app, host_rows::kHistoryBudget, o.history_budget)->needs(history);
    cli_rows::add(app, host_rows::kHistoryRawDays, o.history_raw_days)->needs(history);
    cli_rows::add(app, host_rows::kHistoryMinuteDays, o.history_minute_days)->needs(history);
    cli_rows::add(app, host_rows::kHistoryCommitRounds, o.history_commit_rounds)->needs(history);
    cli_rows::add(app, host_rows::kHistoryDir, o.history_dir);
    add_mqtt_options(app, o.mqtt, history);
    add_notify_options(app, o.notify, history);
    add_stats_options(app, o);
    CLI::Option* http = add_console_options(app, o);
    // The store's events, the console's line state and the turns of several
    // controllers all count with it.
    for (CLI::Option* line_option : {line_lost, lost_after_rounds})
        line_option->check(
            [history, http, &o](const std::string&) {
                // One of the three is enough, which needs() cannot express, hence a check. --http
                // alone passes; one controller with neither --history nor --http is refused with
                // the text. o.slaves is filled by the callback of --slave, so that has to have run
                // before this check counts the controllers.
                return history->count() || http->count() || o.slaves.size() > 1
                           ? std::string()
                           : std::string("needs --history, --http or several controllers");
            },
            "", "");
}
