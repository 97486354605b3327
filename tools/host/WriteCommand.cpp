#include <CLI/CLI.hpp>

#include "tools/host/Command.h"
#include "tools/host/CommandOptions.h"
#include "tools/host/Console.h"
#include "tools/host/Session.h"
#include "tools/host/WriteCall.h"
#include "tools/host/WriteOperands.h"
#include "tools/host/WriteOutcome.h"

namespace {

void add_options(CLI::App& app, HostOptions& o) {
    add_line_options(app, o);
    add_driver_options(app, o);
    app.add_option("REGISTER=VALUE", o.operands, "registers to write and their values")->required();
}

int run(const HostOptions& options, StopSignals& signals) {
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
        const WriteOutcome outcome = write_and_wait(session.transport(), write, patience);
        if (signals.requested()) return exit_status(ExitCode::failed);
        console().out(describe_write(write) + ": " + write_outcome_text(outcome) + "\n");
        if (outcome != WriteOutcome::confirmed) status = exit_status(ExitCode::failed);
    }
    return status;
}

}  // namespace

const Command kWriteCommand{
    "write",
    "write holding registers and report whether the controller confirmed",
    "Writes one register with code 206 and a run of consecutive registers with\n"
    "code 210, waits for the answer and prints \"confirmed\", \"not confirmed\" or\n"
    "\"no answer\" for each write. Numbers are decimal or 0x hex, 0 to 65535.\n"
    "Exit status 0 when every write was confirmed.",
    add_options,
    run,
};
