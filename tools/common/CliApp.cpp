#include "tools/common/CliApp.h"

#include "tools/common/ExitCode.h"
#include "tools/common/Version.h"

namespace cli_app {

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
        // Help comes as a "success" error; CLI11 writes it and the messages.
        const int code = app.exit(error, out, err);
        return exit_status(code == 0 ? ExitCode::ok : ExitCode::usage);
    }
}

}  // namespace cli_app
