#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/common/OptionRow.h"

// Option rows bound to CLI11: name, value name, default, check and help all
// come from the row. A row bound to a std::optional sets it only when the
// option is given (the configuration file may have the value otherwise).
namespace cli_rows {

template <typename T>
std::string fallback_text(const NumberRow<T>& row) {
    if (row.fallback_text != nullptr) return row.fallback_text;
    std::ostringstream text;
    text << row.fallback;
    return text.str();
}

// The checks of a number row, for an option of any value type.
template <typename T>
CLI::Option* check(CLI::Option* option, const NumberRow<T>& row) {
    // strtoull takes "-1" for the largest number; a sign has no place here.
    if constexpr (std::is_unsigned_v<T>)
        option->check(
            [](const std::string& text) {
                return text.find('-') == std::string::npos ? std::string() : text + " is negative";
            },
            "");
    // The allowed values, where there is a list of them, say the range too.
    if (row.only_begin != nullptr)
        option->check(CLI::IsMember(std::vector<T>(row.only_begin, row.only_end)));
    else
        option->check(CLI::Range(row.low, row.high));
    return option->type_name(row.value_name)->default_str(fallback_text(row));
}

template <typename T>
CLI::Option* add(CLI::App& app, const NumberRow<T>& row, T& target) {
    target = row.fallback;
    return check(app.add_option(std::string("--") + row.name, target, row.help), row);
}

template <typename T>
CLI::Option* add(CLI::App& app, const NumberRow<T>& row, std::optional<T>& target) {
    return check(
        app.add_option_function<T>(
            std::string("--") + row.name, [&target](const T& value) { target = value; }, row.help),
        row);
}

template <typename T, std::size_t N>
CLI::Option* add_choice(CLI::App& app, const ChoiceRow<T, N>& row, std::function<void(T)> set) {
    std::string fallback;
    for (const Choice<T>& choice : row.choices)
        if (fallback.empty() && choice.value == row.fallback) fallback = choice.word;
    return app
        .add_option_function<std::string>(
            std::string("--") + row.name,
            [&row, set](const std::string& word) {
                T value{};
                row.pick(word, value);
                set(value);
            },
            row.help)
        ->check(
            [&row](const std::string& word) {
                T value{};
                if (row.pick(word, value)) return std::string();
                std::string known;
                for (const Choice<T>& choice : row.choices)
                    known += (known.empty() ? "" : ", ") + std::string(choice.word);
                return word + " is none of " + known;
            },
            "")
        ->type_name(row.value_name)
        ->default_str(fallback);
}

template <typename T, std::size_t N>
CLI::Option* add(CLI::App& app, const ChoiceRow<T, N>& row, T& target) {
    target = row.fallback;
    return add_choice<T, N>(app, row, [&target](T value) { target = value; });
}

template <typename T, std::size_t N>
CLI::Option* add(CLI::App& app, const ChoiceRow<T, N>& row, std::optional<T>& target) {
    return add_choice<T, N>(app, row, [&target](T value) { target = value; });
}

CLI::Option* add(CLI::App& app, const TextRow& row, std::string& target);
CLI::Option* add(CLI::App& app, const TextRow& row, std::optional<std::string>& target);
// `set` is called with the value once the command line is read.
CLI::Option* add(CLI::App& app, const TextRow& row, std::function<void(const std::string&)> set);
CLI::Option* add(CLI::App& app, const FlagRow& row, bool& target);

// An option taken here only to be handed on: checked as its row says, then
// appended to `args` as "--name value" once the command line is parsed.
CLI::Option* pass_on(CLI::App& app, const TextRow& row, std::vector<std::string>& args);
CLI::Option* pass_on(CLI::App& app, const FlagRow& row, std::vector<std::string>& args);

template <typename T>
CLI::Option* pass_on(CLI::App& app, const NumberRow<T>& row, std::vector<std::string>& args) {
    const std::string name = std::string("--") + row.name;
    return check(app.add_option_function<std::string>(
                     name,
                     [&args, name](const std::string& value) {
                         args.insert(args.end(), {name, value});
                     },
                     row.help),
                 row);
}

}  // namespace cli_rows
