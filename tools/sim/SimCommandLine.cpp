#include "tools/sim/SimCommandLine.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "tools/common/CliApp.h"
#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/sim/SlavePlan.h"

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
    "--slaves 1,2,4 serves several controllers on one line, each from its own scenario:\n"
    "  the first as a single slave is served, the i-th (from 0) starts i/n of the\n"
    "  scenario's loop later and draws its faults and delays with --seed + i.\n"
    "  Requests are then counted per slave. A fault LIST given as ADDRESS:LIST is that\n"
    "  slave's alone (--drop 2:5,7); a plain LIST is every slave's. --dead-after\n"
    "  ADDRESS:N: that slave answers its first N requests, then none (N alone: every\n"
    "  slave). A request to an address not served gets no answer. With several slaves\n"
    "  every log line starts with \"slave <address> \".\n"
    "\n"
    "Writes (FC5, FC6, FC15, FC16) are stored; a value once written is served from\n"
    "then on instead of the scenario's.";

}  // namespace

std::optional<int> parse_sim_command_line(int argc, const char* const* argv, SimOptions& options,
                                          std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Serves the genset controller's coils 0-79 and holding registers 0-63 as a Modbus RTU\n"
        "slave (or several, --slaves), driven by a scripted genset that loops, on a pty, a\n"
        "serial device or TCP.",
        "vorlan-sim"};
    cli_app::set_common(app, kDetails);

    CLI::App* where = app.add_option_group("line", "where to serve: exactly one of");
    cli_rows::add(*where, sim_rows::kPty, options.pty);
    cli_rows::add(*where, line_rows::kDevice, options.device);
    cli_rows::add(*where, sim_rows::kTcpPort, options.tcp_port);
    cli_rows::add(*where, sim_rows::kModbusTcpPort, options.modbus_tcp_port);
    where->require_option(1);
    cli_rows::add(app, sim_rows::kBind, options.bind);
    cli_rows::add(app, line_rows::kBaud, options.baud);
    cli_rows::add(app, line_rows::kParity, options.parity);
    CLI::Option* one_slave = cli_rows::add(app, line_rows::kSlave, options.slave);
    cli_rows::add(app, sim_rows::kSlaves, [&options](const std::string& list) {
        std::string error;
        if (!sim::parse_addresses(list, options.slaves, error)) throw CLI::ValidationError(error);
    })->excludes(one_slave);
    app.add_option_function<std::vector<std::string>>(
           "--dead",
           [&options](const std::vector<std::string>& lists) {
               for (const std::string& list : lists) {
                   std::vector<int> addresses;
                   std::string error;
                   if (!sim::parse_addresses(list, addresses, error))
                       throw CLI::ValidationError(error);
                   options.dead.insert(options.dead.end(), addresses.begin(), addresses.end());
               }
           },
           sim_rows::kDeadHelp)
        ->type_name("LIST")
        ->allow_extra_args(false);
    app.add_option_function<std::vector<std::string>>(
           "--dead-after",
           [&options](const std::vector<std::string>& items) {
               for (const std::string& item : items) {
                   std::optional<int> address;
                   std::string_view rest;
                   std::string error;
                   if (!sim::split_slave(item, address, rest, error))
                       throw CLI::ValidationError(error);
                   std::uint64_t count = 0;
                   const auto [end, ec] =
                       std::from_chars(rest.data(), rest.data() + rest.size(), count);
                   if (ec != std::errc() || end != rest.data() + rest.size() || count == 0)
                       throw CLI::ValidationError("bad request count in '" + item +
                                                  "' (ADDRESS:N or N, N from 1)");
                   options.dead_after[address.value_or(0)] = count;
               }
           },
           sim_rows::kDeadAfterHelp)
        ->type_name("[ADDRESS:]N")
        ->allow_extra_args(false);

    cli_rows::add(app, sim_rows::kRounds, options.rounds);
    cli_rows::add(app, sim_rows::kStepSeconds, options.step_seconds);
    cli_rows::add(app, sim_rows::kServedLog, options.served_log);
    cli_rows::add(app, sim_rows::kFaultLog, options.fault_log);

    for (const sim::FaultRow& row : sim::kFaultRows) {
        const sim::FaultKind kind = row.kind;
        const std::string name = std::string("--") + row.option;
        app.add_option_function<std::vector<std::string>>(
               name,
               [&options, kind, name](const std::vector<std::string>& lists) {
                   for (const std::string& text : lists) {
                       std::optional<int> slave;
                       std::string_view list;
                       std::string error;
                       // The address's message does not name the option; the list's does.
                       if (!sim::split_slave(text, slave, list, error))
                           throw CLI::ValidationError(name, error);
                       if (!(slave ? options.slave_faults[*slave] : options.faults)
                                .add(kind, list, error))
                           throw CLI::ValidationError(error);
                   }
               },
               row.help)
            ->type_name("[ADDRESS:]LIST")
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
    cli_rows::add(app, sim_rows::kFaultRate, options.fault_rate);
    cli_rows::add(app, sim_rows::kSeed, options.seed);
    int burst = 1;
    cli_rows::add(app, sim_rows::kBurst, burst);
    cli_rows::add(app, sim_rows::kMasterRetries, options.master_retries);
    cli_rows::add(app, sim_rows::kPace, options.pace);
    std::string answer_delay;
    cli_rows::add(app, sim_rows::kAnswerDelay, answer_delay);
    cli_rows::add(app, sim_rows::kVerbose, options.verbose);
    cli_rows::add(app, sim_rows::kCheck, options.check);
    // Taken only to be refused by name: a program that hands its leftovers
    // on shows this message as the simulator's.
    std::vector<std::string> operands;
    app.add_option("OPERAND", operands)->group("");

    if (const auto done = cli_app::parse(app, argc, argv, out, err)) return done;
    if (!operands.empty()) {
        err << "vorlan-sim: unexpected operand '" << operands.front() << "'\n";
        return exit_status(ExitCode::usage);
    }
    options.faults.set_random(options.fault_rate, options.seed);
    options.faults.set_burst(burst);
    for (auto& [address, plan] : options.slave_faults) plan.set_burst(burst);
    if (!line_down.empty()) options.faults.set_line_down(*sim::LineDown::parse(line_down));
    if (!answer_delay.empty()) options.answer_delay = *sim::AnswerDelay::parse(answer_delay);
    options.answer_delay.seed(options.seed ^ sim::kAnswerDelaySalt);
    // What can only be judged with every option read: addresses served, and
    // a request given a fault both in a plain list and in its slave's.
    std::vector<sim::SlavePlan> plans;
    std::string error;
    if (!sim::plan_slaves(options, plans, error)) {
        err << "vorlan-sim: " << error << "\n";
        return exit_status(ExitCode::usage);
    }
    if (options.check) return exit_status(ExitCode::ok);
    return std::nullopt;
}
