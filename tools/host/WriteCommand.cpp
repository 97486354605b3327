#include <CLI/CLI.hpp>

#include "tools/host/Command.h"
#include "tools/host/CommandOptions.h"
#include "tools/host/Console.h"
#include "tools/host/Session.h"
#include "tools/host/WriteOperands.h"
#include "tools/host/WriteOutcome.h"
#include "vorlan/command_codes.h"

namespace {

void add_options(CLI::App& app, HostOptions& o) {
    add_line_options(app, o);
    add_driver_options(app, o);
    app.add_option("REGISTER=VALUE", o.operands, "registers to write and their values")->required();
}

// Writes one run of registers and waits for its outcome.
WriteOutcome write_one(Session& session, const RegisterWrite& write,
                       std::chrono::milliseconds patience) {
    std::vector<std::uint16_t> in{static_cast<std::uint16_t>(write.address)};
    in.insert(in.end(), write.values.begin(), write.values.end());
    const int code = write.values.size() == 1 ? kWriteRegister : kWriteRegisters;
    int retlen = 0;
    session.transport().control(code, in.data(), static_cast<int>(in.size() * 2), nullptr, 0,
                                retlen);
    session.transport().wait_idle(patience);
    int outcome = kOutcomePending;
    session.transport().control(0, nullptr, 0, &outcome, sizeof outcome, retlen);
    return write_outcome_of(outcome);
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

    // Long enough for libmodbus to give up on the answer and recover the line.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(
        3 * *settings.response_timeout + std::chrono::seconds(1));
    int status = exit_status(ExitCode::ok);
    for (const RegisterWrite& write : writes) {
        const WriteOutcome outcome = write_one(session, write, patience);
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
