#include "tools/common/CliApp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/common/ExitCode.h"
#include "tools/common/Version.h"

namespace cli_app {

namespace {

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool knows(const CLI::App* app, const std::string& name) {
    for (; app != nullptr; app = app->get_parent())
        if (app->get_option_no_throw(name) != nullptr) return true;
    return false;
}

// Long names of `app` and of its option groups (nameless subcommands).
void long_names(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const CLI::App* group :
         app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); }))
        long_names(*group, names);
}

std::string nearest_option(const CLI::App* app, const std::string& name) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent()) long_names(*app, names);
    std::string best;
    std::size_t best_distance = std::max<std::size_t>(2, name.size() / 4) + 1;
    for (const std::string& candidate : names)
        if (const std::size_t d = edit_distance(name, candidate); d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    return best;
}

}  // namespace

std::optional<std::string> unknown_option(const CLI::App& app, int argc, const char* const* argv) {
    const CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string token = argv[i];
        if (token == "--") break;
        if (token.rfind("--", 0) != 0) {
            const auto named = current->get_subcommands(
                [&token](const CLI::App* sub) { return sub->check_name(token); });
            if (!named.empty()) current = named.front();
            continue;
        }
        const std::string name = token.substr(0, token.find('='));
        // A command that hands on what it does not know leaves it to its taker.
        if (knows(current, name) || current->get_allow_extras()) continue;
        const std::string near = nearest_option(current, name);
        return "unknown option " + name + (near.empty() ? "" : "; did you mean " + near + "?");
    }
    return std::nullopt;
}

std::string exit_status_help() {
    std::string text = "Exit status:\n";
    for (const ExitRow& row : kExitRows)
        text += "  " + std::to_string(exit_status(row.code)) + "  " + row.meaning + "\n";
    return text;
}

void set_footer(CLI::App& app, const std::string& details) {
    app.footer((details.empty() ? "" : details + "\n\n") + exit_status_help());
    app.get_formatter()->column_width(30);
}

void set_common(CLI::App& app, const std::string& details, std::function<std::string()> version) {
    if (!version) version = [name = app.get_name()] { return version_text(name); };
    app.set_version_flag("--version", std::move(version));
    set_footer(app, details);
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return exit_status(ExitCode::ok);
    } catch (const CLI::ParseError& error) {
        // A misspelt option is the likelier cause of whatever CLI11 found
        // first ("--device is required" for "--devcie"): it is named instead.
        if (error.get_exit_code() != 0)
            if (const auto unknown = unknown_option(app, argc, argv)) {
                err << *unknown << "\nRun with --help for more information.\n";
                return exit_status(ExitCode::usage);
            }
        // Help comes as a "success" error; CLI11 writes it and the messages.
        const int code = app.exit(error, out, err);
        return exit_status(code == 0 ? ExitCode::ok : ExitCode::usage);
    }
}

}  // namespace cli_app
