#include "tools/sim/SimCommandLine.h"

#include <CLI/CLI.hpp>

#include "tools/common/CliApp.h"
#include "tools/common/CliRows.h"

namespace {

constexpr const char* kDetails =
    "A round starts with each read of coils 0-7 and ends with the read of registers 42-49\n"
    "(or, unanswered, with the next round's start); with --master-retries, reads of\n"
    "coils 0-7 that ask again after an unanswered one show the same moment.\n"
    "\n"
    "--served-log: one line at the start of every round with all values served,\n"
    "  round <n> t <s> phase <name> coils <80 x 0|1> regs <64 x hhhh,>\n"
    "  coil 0 and register 0 first, registers as 4 hex digits joined by ','.\n"
    "--fault-log: one line per request given a fault, as it comes in,\n"
    "  request <n> round <r> fault <name> function <f> address <a> count <c>\n"
    "Fault LISTs: request numbers joined by ',', counted from 1 over all requests.\n"
    "\n"
    "Writes (FC5, FC6, FC15, FC16) are stored; a value once written is served from\n"
    "then on instead of the scenario's.";

}  // namespace

std::optional<int> parse_sim_command_line(int argc, const char* const* argv, SimOptions& options,
                                          std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Serves the genset controller's coils 0-79 and holding registers 0-63 as a Modbus RTU\n"
        "slave, driven by a scripted genset that loops.",
        "vorlan-sim"};
    cli_app::set_common(app, kDetails);

    CLI::App* where = app.add_option_group("line", "where to serve: exactly one of");
    cli_rows::add(*where, sim_rows::kPty, options.pty);
    cli_rows::add(*where, line_rows::kDevice, options.device);
    where->require_option(1);
    cli_rows::add(app, line_rows::kBaud, options.baud);
    cli_rows::add(app, line_rows::kParity, options.parity);
    cli_rows::add(app, line_rows::kSlave, options.slave);

    cli_rows::add(app, sim_rows::kRounds, options.rounds);
    cli_rows::add(app, sim_rows::kStepSeconds, options.step_seconds);
    cli_rows::add(app, sim_rows::kServedLog, options.served_log);
    cli_rows::add(app, sim_rows::kFaultLog, options.fault_log);

    for (const sim::FaultRow& row : sim::kFaultRows) {
        const sim::FaultKind kind = row.kind;
        app.add_option_function<std::vector<std::string>>(
               std::string("--") + row.option,
               [&options, kind](const std::vector<std::string>& lists) {
                   for (const std::string& list : lists) {
                       std::string error;
                       if (!options.faults.add(kind, list, error))
                           throw CLI::ValidationError(error);
                   }
               },
               row.help)
            ->type_name("LIST")
            ->allow_extra_args(false);
    }
    for (const sim::FaultRow& row : sim::kFaultRows) {
        if (row.rate_option == nullptr) continue;
        const sim::FaultKind kind = row.kind;
        cli_rows::check(app.add_option_function<double>(
                            std::string("--") + row.rate_option,
                            [&options, kind](double rate) {
                                std::string error;
                                if (!options.faults.set_rate(kind, rate, error))
                                    throw CLI::ValidationError(error);
                            },
                            sim_rows::fault_rate_help(row)),
                        sim_rows::fault_rate_row(row));
    }
    std::string line_down;
    cli_rows::add(app, sim_rows::kLineDown, line_down);
    cli_rows::add(app, sim_rows::kSlowMs, options.slow_ms);
    cli_rows::add(app, sim_rows::kExceptionCode, options.exception_code);
    double fault_rate = 0;
    std::uint32_t seed = 0;
    cli_rows::add(app, sim_rows::kFaultRate, fault_rate);
    cli_rows::add(app, sim_rows::kSeed, seed);
    int burst = 1;
    cli_rows::add(app, sim_rows::kBurst, burst);
    cli_rows::add(app, sim_rows::kMasterRetries, options.master_retries);
    cli_rows::add(app, sim_rows::kPace, options.pace);
    std::string answer_delay;
    cli_rows::add(app, sim_rows::kAnswerDelay, answer_delay);
    cli_rows::add(app, sim_rows::kVerbose, options.verbose);

    if (const auto done = cli_app::parse(app, argc, argv, out, err)) return done;
    options.faults.set_random(fault_rate, seed);
    options.faults.set_burst(burst);
    if (!line_down.empty()) options.faults.set_line_down(*sim::LineDown::parse(line_down));
    if (!answer_delay.empty()) options.answer_delay = *sim::AnswerDelay::parse(answer_delay);
    // Its own sequence, so that delays never shift the drawn faults.
    options.answer_delay.seed(seed ^ 0x5EEDu);
    return std::nullopt;
}
