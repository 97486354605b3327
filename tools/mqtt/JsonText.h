#pragma once

#include <json/value.h>

#include <string>

// A payload's JSON: one line, no spaces, UTF-8 as it is (the Chinese names
// readable, not escaped), doubles to 15 digits (a value in tenths reads
// 49.9, not 49.899999999999999).
std::string json_text(const Json::Value& value);
