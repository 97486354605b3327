#pragma once

#include <ostream>

#include "tools/host/commands/Command.h"
#include "tools/host/options/HostOptions.h"

// The bench host's command line: one subcommand per Command, each with its
// options and help made by CLI11 from their rows.
struct ParsedCommandLine {
    const Command* command = nullptr;  // null: end now with `exit_status`
    int exit_status = 0;
};

// Help and the version go to `out`, errors to `err`.
ParsedCommandLine parse_host_command_line(int argc, const char* const* argv, HostOptions& options,
                                          std::ostream& out, std::ostream& err);
