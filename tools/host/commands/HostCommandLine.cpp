/*
 * Builds the host's whole command line with CLI11 from the table of commands and parses it once.
 * Each Command adds its own options, all bound to the one HostOptions, and a callback remembers
 * which was named. The result either carries a command to run or a null command with the status to
 * end with.
 */
#include "tools/host/commands/HostCommandLine.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/common/CliApp.h"
#include "tools/common/ExitCode.h"
#include "tools/common/InstallLayout.h"
#include "tools/common/Version.h"

namespace {

// The commands, in the order the help lists them.
const Command* const kCommands[] = {&kSimulateCommand, &kPollCommand,    &kDecodeCommand,
                                    &kWriteCommand,    &kHistoryCommand, &kReportCommand,
                                    &kServiceCommand};

}  // namespace

// `options` is bound by reference and filled during the parse, so the caller reads it only after
// this returns. Nothing is run here.
ParsedCommandLine parse_host_command_line(int argc, const char* const* argv, HostOptions& options,
                                          std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Loads the vorlan.so driver plug-in as the site host does and drives it over a\n"
        "Modbus RTU line (libmodbus).",
        "vorlan-host"};
    // With the plug-in this host would load, so that an installation can be checked.
    cli_app::set_common(app, "'vorlan-host COMMAND --help' shows a command's options.", [] {
        const std::string plugin = find_plugin();
        const std::string carried = plugin_version(plugin);
        return version_text("vorlan-host") + "\nplug-in " + plugin + ": " +
               (carried.empty() ? "not found or carries no version" : carried);
    });
    app.require_subcommand(0, 1);  // none: the help, as a usage error

    const Command* chosen = nullptr;
    for (const Command* command : kCommands) {
        CLI::App* sub = app.add_subcommand(command->name, command->summary);
        cli_app::set_footer(*sub, command->details);
        command->add_options(*sub, options);
        // `command` is captured by value, as the loop variable moves on; `chosen` by reference, as
        // the callback sets it during the parse.
        sub->callback([&chosen, command] { chosen = command; });
    }
    std::vector<std::string> names;
    for (const Command* command : kCommands) names.push_back(command->name);
    std::string topic;
    CLI::App* help = app.add_subcommand("help", "show the help of a command");
    // An unknown topic is refused by the parse, so get_subcommand below always finds its name.
    help->add_option("COMMAND", topic, "the command")->check(CLI::IsMember(names));

    ParsedCommandLine parsed;
    // A value means that the parse has settled the run, and its status is passed on with no
    // command set.
    if (const auto done = cli_app::parse(app, argc, argv, out, err)) {
        parsed.exit_status = *done;
        return parsed;
    }
    if (help->parsed()) {
        // Asked for, so it goes to `out` with status 0, unlike the same text below, which answers
        // a missing command.
        out << (topic.empty() ? app.help() : app.get_subcommand(topic)->help(app.get_name()));
        return parsed;
    }
    if (chosen == nullptr) {
        err << app.help();
        parsed.exit_status = exit_status(ExitCode::usage);
        return parsed;
    }
    parsed.command = chosen;
    return parsed;
}
