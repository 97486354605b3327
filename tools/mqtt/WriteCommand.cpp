#include "tools/mqtt/WriteCommand.h"

#include <json/reader.h>
#include <json/value.h>

#include <cctype>
#include <memory>
#include <optional>
#include <regex>

#include "tools/mqtt/JsonText.h"

namespace {

// A request is one flat object; the reader throws past this depth.
constexpr int kNestingMax = 8;

std::unique_ptr<Json::CharReader> strict_reader() {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowSpecialFloats"] = false;
    builder["stackLimit"] = kNestingMax;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// The reader takes numbers JSON does not have (010, -, +1, 1., -.5) and
// reads them as it can; each number is looked at again as it was written.
bool json_number(std::string_view text) {
    static const std::regex kNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    return std::regex_match(text.begin(), text.end(), kNumber);
}

// The first number in `value` not written as JSON writes numbers, if any.
std::optional<std::string_view> loose_number(const Json::Value& value, std::string_view payload) {
    if (value.isNumeric() && !value.isBool()) {
        const auto start = static_cast<std::size_t>(value.getOffsetStart());
        const auto limit = static_cast<std::size_t>(value.getOffsetLimit());
        if (start > limit || limit > payload.size()) return payload.substr(0, 0);
        const std::string_view text = payload.substr(start, limit - start);
        if (!json_number(text)) return text;
        return std::nullopt;
    }
    if (!value.isArray() && !value.isObject()) return std::nullopt;
    for (const Json::Value& member : value)
        if (const auto loose = loose_number(member, payload)) return loose;
    return std::nullopt;
}

bool id_chars(const std::string& text) {
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' &&
            c != ':')
            return false;
    return true;
}

// A JSON integer (not 5.0, not "5", not true) from 0 to 65535.
bool word_of(const Json::Value& value, std::uint16_t& out) {
    if (value.type() != Json::intValue && value.type() != Json::uintValue) return false;
    if (value.type() == Json::intValue && value.asInt64() < 0) return false;
    if (value.asLargestUInt() > 0xFFFF) return false;
    out = static_cast<std::uint16_t>(value.asLargestUInt());
    return true;
}

}  // namespace

bool parse_write_request(std::string_view payload, WriteRequest& out, std::string& why) {
    out = {};
    if (payload.size() > kWritePayloadMax) {
        why = "longer than " + std::to_string(kWritePayloadMax) + " bytes";
        return false;
    }
    // The reader skips comments whatever it is told; no valid request has a
    // slash anywhere, so one is a comment or worse.
    if (payload.find('/') != std::string_view::npos) {
        why = "not JSON (no comments, no slashes)";
        return false;
    }
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader = strict_reader();
    try {
        if (!reader->parse(payload.data(), payload.data() + payload.size(), &parsed, &errors)) {
            why = "not JSON, or a key given twice";
            return false;
        }
    } catch (const Json::Exception&) {
        // Its depth limit is an exception, not a parse error.
        why = "not JSON: nested deeper than " + std::to_string(kNestingMax) + " levels";
        return false;
    }
    if (const auto loose = loose_number(parsed, payload)) {
        why = "not JSON: " + std::string(*loose) +
              " is no JSON number (no leading zeros, no sign but -, digits on both sides of "
              "the point)";
        return false;
    }
    // Looked at read-only: a missing key must not be added by looking.
    const Json::Value& root = parsed;
    if (!root.isObject()) {
        why = "not a JSON object";
        return false;
    }
    const Json::Value& id = root["id"];
    if (!id.isNull()) {
        if (!id.isString() || id.asString().empty() || id.asString().size() > 64 ||
            !id_chars(id.asString())) {
            why = "\"id\" must be 1 to 64 letters, digits, dots, colons, dashes or underscores";
            return false;
        }
        out.id = id.asString();
    }
    for (const std::string& key : root.getMemberNames()) {
        if (key == "register" || key == "value" || key == "id") continue;
        why = "unknown member (only \"register\", \"value\" and \"id\")";
        return false;
    }
    if (!word_of(root["register"], out.address)) {
        why = "\"register\" must be an integer from 0 to 65535";
        return false;
    }
    if (!word_of(root["value"], out.value)) {
        why = "\"value\" must be an integer from 0 to 65535";
        return false;
    }
    return true;
}

std::string write_result_payload(const WriteRequest& request, bool parsed,
                                 const WriteResult& result) {
    Json::Value payload(Json::objectValue);
    if (!request.id.empty()) payload["id"] = request.id;
    if (parsed) {
        payload["register"] = request.address;
        payload["value"] = request.value;
    }
    payload["outcome"] = result.outcome;
    if (!result.detail.empty()) payload["detail"] = result.detail;
    return json_text(payload);
}
