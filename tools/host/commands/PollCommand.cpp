/*
 * Polls controllers on a real serial line. The options are bound at parse time; `run` then sets up
 * the session, puts the live console on top and hands both signals and session to the round loop,
 * whose status is the command's.
 */
#include <CLI/CLI.hpp>

#include "tools/common/CliRows.h"
#include "tools/common/LineOptionRows.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/session/LiveConsole.h"
#include "tools/host/session/RoundLoop.h"
#include "tools/host/session/Session.h"

namespace {

void add_options(CLI::App& app, HostOptions& o) {
    using namespace cli_rows;
    add_line_options(app, o, true);
    add(app, host_rows::kRounds, o.rounds);
    add(app, host_rows::kInterval, o.interval);
    add(app, host_rows::kGap, o.gap_ms);
    add(app, host_rows::kRetries, o.retries);
    // CLI11 applies an exclusion both ways, so stating it on one of the two is enough.
    add(app, host_rows::kCompact, o.compact)->excludes(add(app, host_rows::kJson, o.json));
    add(app, host_rows::kReconnect, o.reconnect);
    add_round_outputs(app, o);
    add_driver_options(app, o);
}

int run(const HostOptions& options, StopSignals& signals) {
    Session session(signals);
    // Each setup step returns an error or nothing. The first error ends the command, so no round
    // runs on a half-made session.
    if (auto failed = session.start_rounds(options)) return fail_setup("poll", *failed);
    // Declared after the session it refers to, so it is destroyed first.
    LiveConsole live(session);
    if (auto failed = live.start(options)) return fail_setup("poll", *failed);
    return run_and_show_rounds(session, signals, options);
}

}  // namespace

const Command kPollCommand{
    "poll",
    "poll a controller on a serial line through the plug-in",
    "Polls the controller (9600 8N1, slave 1 unless told otherwise) until --rounds\n"
    "are done or SIGINT. Several controllers on the line (--slave 1,2,4) take turns,\n"
    "one driver each; one that stops answering is probed, less and less often,\n"
    "until it answers. Exit status 0 when every round completed; a device that\n"
    "goes away ends it with status 1 unless --reconnect is given.",
    add_options,
    run,
};
