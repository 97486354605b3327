#pragma once

#include <json/reader.h>

#include <memory>
#include <string>

// A JSON text read as the host reads the driver's snapshot: jsoncpp with its
// default settings. False, with jsoncpp's message in `errors`, for no JSON.
inline bool read_json(const std::string& text, Json::Value& value, std::string& errors) {
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}
