#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/CliApp.h"
#include "tools/common/CliRows.h"
#include "tools/common/InstallLayout.h"
#include "tools/common/LineOptionRows.h"
#include "tools/common/ScenarioRows.h"
#include "tools/common/SimProcess.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/session/LiveConsole.h"
#include "tools/host/session/RoundLoop.h"
#include "tools/host/session/Session.h"
#include "tools/line/SlaveList.h"

using line::parse_slave_list;

namespace {

// The simulator's program: as --sim names it, else the one beside the host.
std::string simulator_of(const HostOptions& o) { return o.sim.empty() ? find_simulator() : o.sim; }

constexpr std::chrono::seconds kAskTimeout{10};

// The simulator's own options, as its --help gives them, for simulate's help.
std::string simulator_help(const HostOptions& o) {
    const std::string program = simulator_of(o);
    const SimProcess::Answer answer =
        SimProcess::ask(program, {"--help"}, STDOUT_FILENO, kAskTimeout);
    std::string text =
        "Every other option goes to the simulator as given, and so does all after "
        "--;\nthe simulator checks them before anything starts. ";
    if (answer.status != 0) return text + program + " --help shows them.\n";
    // Its exit statuses are the host's, shown below.
    std::string said = answer.said;
    if (const std::size_t statuses = said.find(cli_app::exit_status_help());
        statuses != std::string::npos)
        said.erase(statuses);
    return text + "Its help (" + program + " --help):\n\n" + said;
}

void add_simulate_options(CLI::App& app, HostOptions& o) {
    using namespace cli_rows;
    add(app, host_rows::kRounds, o.rounds);
    add(app, host_rows::kInterval, o.interval);
    add(app, host_rows::kRetries, o.retries);
    add(app, host_rows::kGap, o.gap_ms);
    add(app, line_rows::kTimeoutMs, o.timeout_ms);
    // The host polls every controller the simulator serves.
    add(app, host_rows::kSimSlaves,
        [&o](const std::string& list) { o.slaves = parse_slave_list(list); });
    add_round_outputs(app, o);
    add(app, host_rows::kCompact, o.compact)->excludes(add(app, host_rows::kJson, o.json));
    add(app, host_rows::kSim, o.sim);
    // The host dates rounds by the scenario's pace, so it takes that one itself.
    add(app, scenario_rows::kStepSeconds, o.step_seconds);
    add(app, host_rows::kScenarioTime, o.scenario_time);
    add_driver_options(app, o);
    // The rest is the simulator's, in the order given: the host knows none
    // of its options, so that the two programs cannot disagree on them.
    app.allow_extras();
    // Named for the help; it takes nothing, so that what follows -- stays
    // with this command's leftovers, in order, rather than going to the top.
    app.add_option("SIMULATOR-ARGS", "after --: handed on to the simulator as they are")
        ->check([](const std::string&) { return std::string("handed on"); }, "");
    app.validate_positionals();
    app.parse_complete_callback([&app, &o] {
        o.sim_args = app.remaining();
        // The -- itself was the host's: the simulator reads options after it.
        const auto dashes = std::find(o.sim_args.begin(), o.sim_args.end(), "--");
        if (dashes != o.sim_args.end()) o.sim_args.erase(dashes);
    });
    app.footer([&o] { return simulator_help(o); });
}

int run_simulate(const HostOptions& given, StopSignals& signals) {
    if (given.scenario_time && given.step_seconds == 0)
        return fail_setup("simulate", {ExitCode::usage,
                                       "--scenario-time needs a --step-seconds above 0: the "
                                       "scenario stands still"});
    HostOptions options = given;
    // The simulator shows a read asked again the moment it missed.
    options.sim_args.insert(options.sim_args.end(),
                            {"--step-seconds", std::to_string(given.step_seconds),
                             "--master-retries", std::to_string(given.retries)});
    Session session(signals);
    if (auto failed = session.start_simulator(options)) return fail_setup("simulate", *failed);
    if (auto failed = session.start_rounds(options)) return fail_setup("simulate", *failed);
    LiveConsole live(session);
    if (auto failed = live.start(options)) return fail_setup("simulate", *failed);

    return run_and_show_rounds(session, signals, options);
}

}  // namespace

const Command kSimulateCommand{
    "simulate",
    "poll the simulator on a pty through the plug-in, showing each round",
    "Starts vorlan-sim --pty as a child, polls it through the plug-in and shows, per\n"
    "round, a progress line on stderr and the snapshot with the queried values on\n"
    "stdout. Options it does not take itself (the fault switches, ...) go to the\n"
    "simulator as given, and so does all after --. Runs until --rounds are done or\n"
    "SIGINT, then stops the simulator.",
    add_simulate_options,
    run_simulate,
};
