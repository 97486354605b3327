#include "tools/mqtt/WriteCommand.h"

#include <json/reader.h>
#include <json/value.h>

#include <cctype>
#include <memory>

#include "tools/mqtt/JsonText.h"

namespace {

std::unique_ptr<Json::CharReader> strict_reader() {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowSpecialFloats"] = false;
    builder["stackLimit"] = 8;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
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
    if (!reader->parse(payload.data(), payload.data() + payload.size(), &parsed, &errors)) {
        why = "not JSON, or a key given twice";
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
