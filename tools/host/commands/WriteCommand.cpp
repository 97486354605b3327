/*
 * Takes register writes from the command line to the controller. The operands are parsed into a
 * list, a Session is started, and run_write sends the writes one after another, using take_round
 * to pass polled rounds from the transport to the guard and the recording first. Both functions
 * watch the stop signals, and a stop ends the command with the failed status.
 */
#include <CLI/CLI.hpp>

#include "tools/common/CliRows.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/run/WriteOperands.h"
#include "tools/host/run/WriteOutcome.h"
#include "tools/host/session/Session.h"
#include "tools/host/views/Console.h"
#include "tools/host/views/ProgressLine.h"

using line::LineSettings;

namespace {

void add_write_options(CLI::App& app, HostOptions& o) {
    add_line_options(app, o);
    add_driver_options(app, o);
    cli_rows::add(app, host_rows::kHistory, o.history);
    app.add_option("REGISTER=VALUE", o.operands, "registers to write and their values")->required();
}

// Waits for the round under way (or asked for) to end and tells it to the
// guard and the store; false when the command is stopped first.
bool take_round(Session& session, const StopSignals& signals) {
    for (;;) {
        if (signals.requested()) return false;
        const auto report = session.transport().next_round(std::chrono::milliseconds(200));
        // No report means either that 200 ms passed without a round or that the line is gone, so
        // the two are told apart here. The short wait lets a stop signal be noticed between tries.
        if (!report) {
            if (session.transport().line_gone()) return false;
            continue;
        }
        session.guard_round(*report);
        session.recording().round_ended(session.facts_of(*report));
        // An incomplete round still returns true: it was delivered, and the guard already knows of
        // it when the caller goes on to its write.
        if (!report->completed())
            say("vorlan-host: round " + std::to_string(report->number) +
                " did not complete: " + round_cause(*report));
        return true;
    }
}

int run_write(const HostOptions& options, StopSignals& signals) {
    std::vector<RegisterWrite> writes;
    std::string error;
    // Parsed before the session starts, so one malformed operand ends the command with the usage
    // status and nothing is written.
    if (!parse_writes(options.operands, writes, error))
        return fail_setup("write", {ExitCode::usage, error});

    Session session(signals);
    LineSettings settings;
    if (auto failed = session.start_commands(options, settings))
        return fail_setup("write", *failed);

    int status = exit_status(ExitCode::ok);
    // The loop makes its one round first; another is asked for whenever the
    // last completed one is too old for the next write.
    bool round_asked = true;
    for (const RegisterWrite& write : writes) {
        // With two writes, the first uses the starting round; the second asks for one more only if
        // the guard no longer finds the last one fresh.
        if (!round_asked && !session.guard().fresh(WriteGuard::Clock::now())) {
            session.transport().extend_rounds(1);
            round_asked = true;
        }
        if (round_asked && !take_round(session, signals)) return exit_status(ExitCode::failed);
        round_asked = false;
        const WriteReport report =
            session.writes().write({WriteOrigin::command_line, "command line"}, write);
        if (signals.requested()) return exit_status(ExitCode::failed);
        console().out(describe_write(write) + ": " + report.describe() + "\n");
        // The status only moves from ok to failed: of three writes with the second unconfirmed,
        // the third still goes out and the exit is failed.
        if (report.outcome != WriteOutcome::confirmed) status = exit_status(ExitCode::failed);
        // Every later write would find the device gone too.
        if (report.outcome == WriteOutcome::device_gone) break;
    }
    session.transport().stop();
    session.recording().finish();
    // A recording failure fails the command even when every write was confirmed.
    if (!session.recording().first_failure().empty()) status = exit_status(ExitCode::failed);
    return status;
}

}  // namespace

const Command kWriteCommand{
    "write",
    "write holding registers and report whether the controller confirmed",
    "Polls one round first, so that the controller's state is known, then writes\n"
    "one register with code 206 and a run of consecutive registers with code 210,\n"
    "waits for the answer and prints what became of each write: \"confirmed\",\n"
    "\"not confirmed\" with what was echoed, \"exception\" with its code and name,\n"
    "\"no answer\", \"bad answer\" (another slave or function, a bad CRC), \"device\n"
    "gone\", or \"refused\" when no round completed within two intervals before it\n"
    "(the pause between rounds, --config's intervalSeconds, and the round's own\n"
    "length; a round is polled again before a write that finds it older). Numbers\n"
    "are decimal or 0x hex, 0 to 65535. With --history each write is stored as a\n"
    "register_write event, with the round's record. Exit status 0 when every write\n"
    "was confirmed.",
    add_write_options,
    run_write,
};
