#include "tools/host/commands/ConfigOptions.h"

#include <json/value.h>

#include <CLI/CLI.hpp>
#include <iomanip>
#include <sstream>

#include "tools/common/LineOptionRows.h"
#include "tools/host/options/BenchConfig.h"
#include "tools/host/options/BenchMembers.h"

namespace {

// The member's value as the option would be typed, or nothing with `why`
// when its JSON type is not the option's.
bool typed_text(const Json::Value& value, MemberKind kind, std::string& text, std::string& why) {
    switch (kind) {
        case MemberKind::text:
            if (!value.isString()) break;
            text = value.asString();
            return true;
        case MemberKind::whole_number:
            if (value.isBool() || !value.isInt64()) break;
            text = std::to_string(value.asInt64());
            return true;
        case MemberKind::number: {
            if (value.isBool() || !value.isNumeric()) break;
            std::ostringstream number;
            number << std::setprecision(17) << value.asDouble();
            text = number.str();
            return true;
        }
        case MemberKind::flag:
            if (!value.isBool()) break;
            text = value.asBool() ? "true" : "false";
            return true;
    }
    switch (kind) {
        case MemberKind::text:
            why = "must be a text";
            break;
        case MemberKind::whole_number:
            why = "must be a whole number";
            break;
        case MemberKind::number:
            why = "must be a number";
            break;
        case MemberKind::flag:
            why = "must be true or false";
            break;
    }
    return false;
}

// CLI11 puts the option's name before what is wrong; the member's goes there.
std::string without_option_name(const std::string& what, const std::string& option) {
    const std::string head = option + ": ";
    return what.rfind(head, 0) == 0 ? what.substr(head.size()) : what;
}

}  // namespace

void apply_config_members(CLI::App& app, const std::string& path) {
    if (CLI::Option* device = app.get_option_no_throw("--" + std::string(line_rows::kDevice.name)))
        device->required(false);
    BenchConfig config;
    std::string error;
    if (!load_bench_config(path, config, error)) return;
    const Json::Value& document = config.document;  // const: reading adds no member
    const Json::Value& bench = document["benchHost"];
    if (!bench.isObject()) return;
    const auto refuse = [&](const std::string& member, const std::string& why) {
        throw CLI::ValidationError(config.name() + ": benchHost." + member, why);
    };
    if (bench.isMember(host_rows::kInterval.name) && bench.isMember(kIntervalSecondsMember))
        refuse(host_rows::kInterval.name,
               std::string("give it or ") + kIntervalSecondsMember + " (its older name), not both");

    for (const BenchMember& member : kBenchOptionMembers) {
        if (!bench.isMember(member.name)) continue;
        const std::string name = std::string("--") + member.name;
        CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr || option->count() > 0) continue;  // the command line wins
        // So it does where it gave an option this one excludes (--json, not --compact).
        bool excluded = false;
        for (const CLI::Option* other : option->get_excludes())
            excluded = excluded || other->count() > 0;
        if (excluded) continue;
        std::string text, why;
        if (!typed_text(bench[member.name], member.kind, text, why)) refuse(member.name, why);
        // A switch set to false is a switch not given: what writes to the
        // controller stays off unless the file says true.
        if (member.kind == MemberKind::flag && text == "false") continue;
        try {
            option->add_result(text);
            option->run_callback();
        } catch (const CLI::ParseError& e) {
            refuse(member.name, without_option_name(e.what(), name));
        }
    }
}
