#include "tools/mqtt/JsonText.h"

#include <json/writer.h>

namespace {

Json::StreamWriterBuilder make_builder() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 15;
    return builder;
}

}  // namespace

std::string json_text(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = make_builder();
    return Json::writeString(builder, value);
}
