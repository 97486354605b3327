/*
 * Produces JSON text for embedding in a page: page_json() serialises a whole value and then
 * escapes it, while the append functions add single numbers to text the caller is building.
 */
#include "tools/web/PageJson.h"

#include <json/writer.h>

#include <charconv>
#include <cmath>

std::string page_json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, value);
    // Outside strings JSON has no "<"; inside one the escape reads the same.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '<') {
            out += "\\u003c";
            continue;
        }
        out += c;
    }
    return out;
}

void append_json_number(std::string& out, std::int64_t value) {
    // The longest value, the most negative one, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_json_number(std::string& out, const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        out += "null";
        return;
    }
    // Exact integers up to 2^53 are written as integers.
    constexpr double kExact = 9007199254740992.0;
    // So 3.0 is written as 3 and 0.5 goes on to the shortest form; negative zero also passes here
    // and becomes 0.
    if (std::fabs(*value) < kExact && std::trunc(*value) == *value) {
        append_json_number(out, static_cast<std::int64_t>(*value));
        return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    out.append(digits, end);
}
