#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/CliRows.h"
#include "tools/common/LineOptionRows.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/session/LiveConsole.h"
#include "tools/host/session/RoundLoop.h"
#include "tools/host/session/Session.h"
#include "tools/line/SlaveList.h"
#include "tools/sim/FaultPlan.h"
#include "tools/sim/SimOptionRows.h"
#include "tools/sim/SlavePlan.h"

using line::parse_slave_list;

namespace {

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
    // The simulator's own switches, checked here and handed on.
    for (const sim::FaultRow& row : sim::kFaultRows) {
        const sim::FaultKind kind = row.kind;
        const std::string name = std::string("--") + row.option;
        app.add_option_function<std::vector<std::string>>(
               name,
               [&o, name](const std::vector<std::string>& lists) {
                   for (const std::string& list : lists)
                       o.sim_args.insert(o.sim_args.end(), {name, list});
               },
               std::string("simulator: ") + row.help)
            ->check(
                [kind](const std::string& text) {
                    sim::FaultPlan plan;
                    std::optional<int> slave;
                    std::string_view list;
                    std::string error;
                    if (sim::split_slave(text, slave, list, error)) plan.add(kind, list, error);
                    return error;
                },
                "")
            ->type_name("[ADDRESS:]LIST")
            ->allow_extra_args(false);
    }
    // The rates are checked together, as the simulator will take them.
    auto rates = std::make_shared<sim::FaultPlan>();
    for (const sim::FaultRow& row : sim::kFaultRows) {
        if (row.rate_option == nullptr) continue;
        const sim::FaultKind kind = row.kind;
        const std::string name = std::string("--") + row.rate_option;
        check(app.add_option_function<double>(
                  name,
                  [&o, rates, kind, name](double rate) {
                      std::string error;
                      if (!rates->set_rate(kind, rate, error)) throw CLI::ValidationError(error);
                      char text[32];
                      std::snprintf(text, sizeof text, "%.17g", rate);  // as exact as given
                      o.sim_args.insert(o.sim_args.end(), {name, text});
                  },
                  std::string("simulator: ") + sim_rows::fault_rate_help(row)),
              sim_rows::fault_rate_row(row));
    }
    pass_on(app, sim_rows::kLineDown, o.sim_args);
    pass_on(app, sim_rows::kSlowMs, o.sim_args);
    pass_on(app, sim_rows::kExceptionCode, o.sim_args);
    pass_on(app, sim_rows::kFaultRate, o.sim_args);
    pass_on(app, sim_rows::kSeed, o.sim_args);
    pass_on(app, sim_rows::kBurst, o.sim_args);
    add(app, sim_rows::kStepSeconds, o.step_seconds);
    add(app, host_rows::kScenarioTime, o.scenario_time);
    pass_on(app, sim_rows::kServedLog, o.sim_args);
    pass_on(app, sim_rows::kAnswerDelay, o.sim_args);
    pass_on(app, sim_rows::kPace, o.sim_args);
    add_driver_options(app, o);
    app.add_option("SIMULATOR-ARGS", o.operands,
                   "after --: handed on to the simulator as they are");
}

int run_simulate(const HostOptions& given, StopSignals& signals) {
    // Only what follows -- goes to the simulator as it is.
    if (given.operands.size() > given.after_dashes)
        return fail_setup("simulate",
                          {ExitCode::usage, "unexpected operand '" + given.operands.front() +
                                                "': simulator arguments go after --"});
    if (given.scenario_time && given.step_seconds == 0)
        return fail_setup("simulate", {ExitCode::usage,
                                       "--scenario-time needs a --step-seconds above 0: the "
                                       "scenario stands still"});
    HostOptions options = given;
    // The simulator shows a read asked again the moment it missed.
    options.sim_args.insert(options.sim_args.end(),
                            {"--step-seconds", std::to_string(given.step_seconds),
                             "--master-retries", std::to_string(given.retries)});
    options.sim_args.insert(options.sim_args.end(), given.operands.begin(), given.operands.end());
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
    "stdout. Fault switches go to the simulator; arguments after -- go there as\n"
    "they are. Runs until --rounds are done or SIGINT, then stops the simulator.",
    add_simulate_options,
    run_simulate,
};
