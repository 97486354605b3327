#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

// What the command lines of both tools share: --version, the exit statuses
// at the foot of the help, and every parse error told as a usage error.
namespace cli_app {

// Adds --version and the help's footer. --version prints `version()`, or
// "<name> <version> (git <commit>)" when none is given.
void set_common(CLI::App& app, const std::string& details,
                std::function<std::string()> version = {});

// The help's footer: `details`, then the exit statuses.
void set_footer(CLI::App& app, const std::string& details);

// The exit statuses, one line each, as the help shows them.
std::string exit_status_help();

// The first --option on the command line that the (sub)command it follows
// does not take, with the nearest name it does take: "unknown option
// --devcie; did you mean --device?". Nothing when every option is known, or
// left to a command that hands on what it does not take (allow_extras).
std::optional<std::string> unknown_option(const CLI::App& app, int argc, const char* const* argv);

// Parses the command line. Help and the version go to `out`, a bad argument
// and the hint to `err`; then the exit status is returned. Nothing: go on.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err);

}  // namespace cli_app
