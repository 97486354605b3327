// Any payload on the MQTT write topic, as the publisher's worker hands it to
// the parser: it must answer without throwing (an exception there ends the
// host), refuse with a reason, take only a write it can say back, and make a
// result that is JSON naming what it took.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "tools/mqtt/WriteCommand.h"

namespace {

bool strict_json(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// The request as a sender would write it.
std::string written(const WriteRequest& request) {
    std::string text = "{\"register\":" + std::to_string(request.address) +
                       ",\"value\":" + std::to_string(request.value);
    if (!request.id.empty()) text += ",\"id\":\"" + request.id + "\"";
    return text + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    WriteRequest request;
    std::string why;
    const bool taken = parse_write_request(payload, request, why);
    fuzz::check(taken == why.empty(), "a refusal without a reason, or a reason for a write taken");
    fuzz::check(request.id.size() <= 64, "an id longer than 64");

    const std::string result =
        write_result_payload(request, taken, {taken ? "confirmed" : kWriteInvalid, why});
    Json::Value back;
    fuzz::check(strict_json(result, back) && back.isObject(), "a result that is no JSON object");
    fuzz::check(back["id"].asString() == request.id, "the result's id");
    if (!taken) {
        fuzz::check(back["outcome"].asString() == kWriteInvalid && !back.isMember("register"),
                    "a refusal's result");
        return 0;
    }
    fuzz::check(payload.size() <= kWritePayloadMax, "a write longer than the limit taken");
    fuzz::check(
        back["register"].asUInt() == request.address && back["value"].asUInt() == request.value,
        "the result names another write");

    // What was taken is what a sender writing it plainly would have asked for.
    WriteRequest again;
    std::string again_why;
    fuzz::check(parse_write_request(written(request), again, again_why) &&
                    again.address == request.address && again.value == request.value &&
                    again.id == request.id,
                "the write taken, written plainly, reads otherwise");
    return 0;
}
