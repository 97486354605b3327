#include "tools/common/CliRows.h"

namespace cli_rows {
namespace {

CLI::Option* text_option(const TextRow& row, CLI::Option* option) {
    if (row.check != nullptr) option->check(row.check, "");
    return option->type_name(row.value_name);
}

}  // namespace

CLI::Option* add(CLI::App& app, const TextRow& row, std::string& target) {
    return text_option(row, app.add_option(std::string("--") + row.name, target, row.help));
}

CLI::Option* add(CLI::App& app, const TextRow& row, std::optional<std::string>& target) {
    return text_option(row, app.add_option_function<std::string>(
                                std::string("--") + row.name,
                                [&target](const std::string& value) { target = value; }, row.help));
}

CLI::Option* add(CLI::App& app, const TextRow& row, std::function<void(const std::string&)> set) {
    return text_option(row, app.add_option_function<std::string>(std::string("--") + row.name,
                                                                 std::move(set), row.help));
}

CLI::Option* add(CLI::App& app, const FlagRow& row, bool& target) {
    return app.add_flag(std::string("--") + row.name, target, row.help);
}

CLI::Option* pass_on(CLI::App& app, const TextRow& row, std::vector<std::string>& args) {
    const std::string name = std::string("--") + row.name;
    return text_option(row, app.add_option_function<std::string>(
                                name,
                                [&args, name](const std::string& value) {
                                    args.insert(args.end(), {name, value});
                                },
                                row.help));
}

CLI::Option* pass_on(CLI::App& app, const FlagRow& row, std::vector<std::string>& args) {
    const std::string name = std::string("--") + row.name;
    return app.add_flag_callback(
        name, [&args, name] { args.push_back(name); }, row.help);
}

}  // namespace cli_rows
