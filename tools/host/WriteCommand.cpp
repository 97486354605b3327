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
WriteReport write_one(Session& session, const RegisterWrite& write,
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
    return write_report_of(outcome, session.transport().last_answer(), code == kWriteRegister);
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

    // Long enough for the line to give up on the answer and settle.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(
        3 * *settings.response_timeout + std::chrono::seconds(1));
    int status = exit_status(ExitCode::ok);
    for (const RegisterWrite& write : writes) {
        const WriteReport report = write_one(session, write, patience);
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
    add_options,
    run,
};
