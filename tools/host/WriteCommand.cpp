#include <CLI/CLI.hpp>

#include "tools/host/Command.h"
#include "tools/host/CommandOptions.h"
#include "tools/host/Console.h"
#include "tools/host/RegisterWriter.h"
#include "tools/host/Session.h"
#include "tools/host/WriteOperands.h"
#include "tools/host/WriteOutcome.h"

namespace {

void add_write_options(CLI::App& app, HostOptions& o) {
    add_line_options(app, o);
    add_driver_options(app, o);
    app.add_option("REGISTER=VALUE", o.operands, "registers to write and their values")->required();
}

int run_write(const HostOptions& options, StopSignals& signals) {
    std::vector<RegisterWrite> writes;
    std::string error;
    if (!parse_writes(options.operands, writes, error))
        return fail_setup("write", {ExitCode::usage, error});

    Session session(signals);
    LineSettings settings;
    if (auto failed = session.start_commands(options, settings))
        return fail_setup("write", *failed);

    const auto patience = write_patience(settings);
    int status = exit_status(ExitCode::ok);
    for (const RegisterWrite& write : writes) {
        const WriteReport report = write_through_driver(session.transport(), write, patience);
        if (signals.requested()) return exit_status(ExitCode::failed);
        console().out(describe_write(write) + ": " + report.describe() + "\n");
        if (report.outcome != WriteOutcome::confirmed) status = exit_status(ExitCode::failed);
        // Every later write would find the device gone too.
        if (report.outcome == WriteOutcome::device_gone) break;
    }
    return status;
}

}  // namespace

const Command kWriteCommand{
    "write",
    "write holding registers and report whether the controller confirmed",
    "Writes one register with code 206 and a run of consecutive registers with\n"
    "code 210, waits for the answer and prints what became of each write:\n"
    "\"confirmed\", \"not confirmed\" with what was echoed, \"exception\" with its\n"
    "code and name, \"no answer\", \"bad answer\" (another slave or function, a bad\n"
    "CRC) or \"device gone\". Numbers are decimal or 0x hex, 0 to 65535.\n"
    "Exit status 0 when every write was confirmed.",
    add_write_options,
    run_write,
};
