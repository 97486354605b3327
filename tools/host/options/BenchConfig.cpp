/*
 * Loads the bench's JSON configuration and works out what each controller's driver is given from
 * it. load_bench_config reads the text under a size limit, checks its nesting, parses it strictly,
 * then runs the driver, benchHost and controllers checks; the first one to return a non-empty
 * message refuses the file. Members with unknown names do not refuse it but are collected as
 * warnings by their path. After a load, document_of and device_id_of combine the shared settings
 * with a controller's own.
 */
#include "tools/host/options/BenchConfig.h"

#include <json/reader.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tools/host/options/BenchMembers.h"
#include "tools/line/LineSettings.h"
#include "vorlan/json_nesting.h"

using line::kSerialSettingKeys;

namespace {

using Names = std::vector<const char*>;

// The members each object of the configuration may hold; any other is named.
const Names kTopMembers = {"appSetting", "thresholdSetting", "serialSetting", "benchHost",
                           kControllersMember};
// A controller's own: the driver's members it replaces, and its id.
const Names kControllerMembers = {"appSetting", "thresholdSetting", "deviceId"};
const Names kAppMembers = {"b_mode"};
// Used twice: check_driver_members requires these fields to be scalar, and load_bench_config warns
// of any other. A name added here joins both checks.
const Names kAlarmMembers = {"SignalName", "NMAlarmID", "ID", "SignalNumber"};
// benchHost's own members, and one for each option it may give.
Names bench_members() {
    Names names{"deviceId",     kIntervalSecondsMember, kConfirmMember,
                kServiceMember, kExerciseMember,        kRemoteWritableMember};
    // Taken from the option table, so an option added there is known here without another edit.
    for (const BenchMember& option : kBenchOptionMembers) names.push_back(option.name);
    return names;
}

void name_unknown(const Json::Value& object, const std::string& where, const Names& known,
                  std::vector<std::string>& warnings) {
    // An absent member reads as null and ends here too, so callers need not test for it first.
    if (!object.isObject()) return;
    for (const std::string& key : object.getMemberNames()) {
        bool found = false;
        for (const char* name : known) found = found || key == name;
        if (!found) warnings.push_back(where + key);
    }
}

// Null counts as scalar because a missing field reads as null, and alarms may leave fields out.
bool is_scalar(const Json::Value& value) {
    return value.isNull() || value.isString() || value.isNumeric() || value.isBool();
}

// The driver takes b_mode's leading decimal integer (C atoi rules) from its
// text; that integer must fit an int.
bool mode_fits(const Json::Value& mode) {
    if (mode.isNull() || mode.isBool()) return true;
    // isInt looks at the value, not the spelling: 2.0 passes, while 2.5 and 3000000000 do not.
    if (mode.isNumeric()) return mode.isInt();
    if (!mode.isString()) return false;
    const std::string text = mode.asString();
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return true;  // no number: mode 0
    // "12abc" gives 12 and passes. "3000000000" fits a long long but is above INT_MAX, so the
    // range test refuses it; a text too long even for a long long is caught by ERANGE.
    return errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// What the driver's InitSetting turns into text must be text or a number:
// the JSON library throws on an array or an object.
std::string check_driver_members(const Json::Value& document) {
    const Json::Value& app = document["appSetting"];
    // The isObject test must come first: JsonCpp throws when a text or a number is indexed by
    // name.
    if (app.isObject() && !mode_fits(app["b_mode"]))
        return "appSetting.b_mode must be a whole number (or a text starting with one) that fits "
               "an int";
    const Json::Value& alarms = document["thresholdSetting"];
    if (!alarms.isObject()) return {};
    for (const std::string& key : alarms.getMemberNames()) {
        const Json::Value& alarm = alarms[key];
        if (!alarm.isObject()) continue;
        for (const char* field : kAlarmMembers)
            if (!is_scalar(alarm[field]))
                return "thresholdSetting." + key + "." + field + " must be a text or a number";
    }
    return {};
}

// A list of register numbers, each once: a register left out of it is
// refused, so a typo must not pass as some other register.
std::string read_remote_writable(const Json::Value& list, BenchConfig& config) {
    // A missing list leaves remote_writable empty, so no register is listed as writable.
    if (list.isNull()) return {};
    const std::string where = std::string("benchHost.") + kRemoteWritableMember;
    if (!list.isArray()) return where + " must be a list of register numbers";
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        // isUInt refuses -1, 2.5 and texts, and the bound refuses 65536, so the cast to int below
        // cannot change the value.
        if (!entry.isUInt() || entry.asUInt() > 0xFFFF)
            return at + " must be a register number from 0 to 65535";
        const int address = static_cast<int>(entry.asUInt());
        for (const int listed : config.remote_writable)
            if (listed == address)
                return at + ": register " + std::to_string(address) + " is listed twice";
        config.remote_writable.push_back(address);
    }
    return {};
}

std::string check_bench(const Json::Value& bench, BenchConfig& config) {
    if (bench.isNull()) return {};
    if (!bench.isObject()) return "benchHost must be an object";
    const Json::Value& id = bench["deviceId"];
    if (!id.isNull()) {
        if (!id.isUInt()) return "benchHost.deviceId must be a whole number from 0 to 4294967295";
        config.device_id = id.asUInt();
        // Kept apart from the id because the default is 1: an explicit 1 could not be told from
        // none given, and device_id_of treats the two differently when there are several
        // controllers.
        config.device_id_given = true;
    }
    const Json::Value& interval = bench["intervalSeconds"];
    if (!interval.isNull()) {
        const auto& row = host_rows::kInterval;
        // isNumeric is tested first because asDouble throws on a text; the range is that of the
        // command-line option's row.
        if (!interval.isNumeric() || !row.accepts(interval.asDouble()))
            return "benchHost.intervalSeconds must be " + range_text(row);
        config.interval_seconds = interval.asDouble();
    }
    if (std::string wrong = read_service_plan(bench[kServiceMember], config.duty.service);
        !wrong.empty())
        return wrong;
    if (std::string wrong = read_exercise_plan(bench[kExerciseMember], config.duty.exercise);
        !wrong.empty())
        return wrong;
    if (const std::string wrong = read_remote_writable(bench[kRemoteWritableMember], config);
        !wrong.empty())
        return wrong;
    return read_confirm_delays(bench[kConfirmMember], config.confirm);
}

// "controllers": one member per slave address ("2"), each an object of the
// controller's own members; the line and the host's options are everyone's.
std::string check_controllers(const Json::Value& controllers, BenchConfig& config) {
    if (controllers.isNull()) return {};
    if (!controllers.isObject()) return "controllers must be an object keyed by slave address";
    const auto& row = line_rows::kSlave;
    for (const std::string& key : controllers.getMemberNames()) {
        const std::string where = std::string(kControllersMember) + "." + key;
        // One spelling per address: "2" is taken, while "02", "+2" and "1234" become 0 and go to
        // the same range check. Otherwise "2" and "02" would both fill controllers[2]. The limit
        // of three digits also keeps stoi from overflowing.
        const bool digits = !key.empty() && key.size() <= 3 &&
                            key.find_first_not_of("0123456789") == std::string::npos &&
                            key[0] != '0';
        const int slave = digits ? std::stoi(key) : 0;
        if (!row.accepts(slave)) return where + ": not a slave address " + range_text(row);
        const Json::Value& own = controllers[key];
        if (!own.isObject()) return where + " must be an object";
        // Refused rather than warned about, as a setting given here would otherwise seem to apply
        // to one controller alone.
        for (const char* shared : {"serialSetting", "benchHost"})
            if (own.isMember(shared))
                return where + "." + shared +
                       ": one line and one host for every controller; give it at the top";
        ControllerConfig controller;
        const Json::Value& id = own["deviceId"];
        // Without an id the optional stays empty, which is how device_id_of knows to fall back.
        if (!id.isNull()) {
            if (!id.isUInt())
                return where + ".deviceId must be a whole number from 0 to 4294967295";
            controller.device_id = id.asUInt();
        }
        // isMember is also true for an explicit null, so a null given here is copied and replaces
        // the file's member in document_of.
        for (const char* member : {"appSetting", "thresholdSetting"})
            if (own.isMember(member)) controller.members[member] = own[member];
        // The same check as for the top level, with the path put in front: a bad mode is reported
        // as controllers.2.appSetting.b_mode.
        if (const std::string wrong = check_driver_members(controller.members); !wrong.empty())
            return where + "." + wrong;
        name_unknown(own, where + ".", kControllerMembers, config.warnings);
        name_unknown(own["appSetting"], where + ".appSetting.", kAppMembers, config.warnings);
        config.controllers[slave] = std::move(controller);
    }
    return {};
}

// The file's text, refused when it is no regular file or larger than the limit.
bool read_text(const std::string& path, std::string& text, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // Refuses directories, and also pipes and devices, where opening or reading could block.
    if (!std::filesystem::is_regular_file(status)) {
        error = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    // Read one byte beyond the limit, whatever the size said: the file may grow.
    text.resize(kMaxConfigBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file below the limit ends the read early and sets failbit, so the count, not the stream
    // state, gives the length. A file of exactly kMaxConfigBytes passes; one byte more fills the
    // buffer and is refused.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes) {
        error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    // badbit alone marks a real read error; testing fail() would refuse every file shorter than
    // the buffer.
    if (in.bad()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool load_bench_config(const std::string& path, BenchConfig& config, std::string& error) {
    // Reset first, so a reused config keeps nothing of an earlier load; old remote_writable
    // entries would make the same registers count as listed twice. After a failure it may be
    // partly filled.
    config = BenchConfig{};
    config.path = path;
    if (path.empty()) return true;
    const auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    std::string text;
    std::string why;
    if (!read_text(path, text, why)) return fail(why);
    // Done before parsing because the JSON reader recurses once per level, so deep nesting costs
    // stack.
    if (nested_deeper_than(text.data(), text.size(), kMaxConfigNesting))
        return fail("nested deeper than " + std::to_string(kMaxConfigNesting) + " levels");

    Json::CharReaderBuilder builder;
    // One object and nothing after it, no duplicate keys, no comments.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // The count above skips what looks like a string; a comment the reader
    // lets through can hide a quote from it. The reader's own limit holds anyway.
    builder["stackLimit"] = kMaxConfigNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The reader reports bad syntax by returning false but throws when its stack limit is passed;
    // both become the same kind of message.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &config.document, &errors))
            return fail("not JSON: " + errors);
    } catch (const Json::Exception& e) {
        return fail(std::string("not JSON: ") + e.what());
    }
    // Strict mode also lets an array be the root, and the lookups by name below need an object.
    if (!config.document.isObject()) return fail("the configuration must be a JSON object");

    const Json::Value& document = config.document;  // const: reading adds no member
    if (const std::string wrong = check_driver_members(document); !wrong.empty())
        return fail(wrong);
    if (const std::string wrong = check_bench(document["benchHost"], config); !wrong.empty())
        return fail(wrong);

    if (const std::string wrong = check_controllers(document[kControllersMember], config);
        !wrong.empty())
        return fail(wrong);

    // Reached only once every check has passed. Warnings from check_controllers are already in the
    // list and so come before these.
    name_unknown(document, "", kTopMembers, config.warnings);
    name_unknown(document["appSetting"], "appSetting.", kAppMembers, config.warnings);
    name_unknown(document["benchHost"], "benchHost.", bench_members(), config.warnings);
    const Json::Value& serial = document["serialSetting"];
    name_unknown(serial, "serialSetting.",
                 Names(std::begin(kSerialSettingKeys), std::end(kSerialSettingKeys)),
                 config.warnings);
    const Json::Value& alarms = document["thresholdSetting"];
    if (alarms.isObject())
        for (const std::string& key : alarms.getMemberNames())
            name_unknown(alarms[key], "thresholdSetting." + key + ".", kAlarmMembers,
                         config.warnings);
    return true;
}

// Works on a copy and replaces whole members without merging: if the file sets alarms A and B and
// controller 2 has a thresholdSetting with A alone, its driver gets no B.
Json::Value BenchConfig::document_of(int slave) const {
    Json::Value own = document;
    own.removeMember(kControllersMember);
    const auto it = controllers.find(slave);
    if (it == controllers.end()) return own;
    for (const std::string& member : it->second.members.getMemberNames())
        own[member] = it->second.members[member];
    return own;
}

// With slaves 2 and 3 and no ids given, the results are 2 and 3; with benchHost.deviceId 7, both
// get 7 unless they have their own. A single controller without any id gets the default 1.
unsigned BenchConfig::device_id_of(int slave, bool several) const {
    const auto it = controllers.find(slave);
    if (it != controllers.end() && it->second.device_id) return *it->second.device_id;
    if (device_id_given || !several) return device_id;
    return static_cast<unsigned>(slave);
}
