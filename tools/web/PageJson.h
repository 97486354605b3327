#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

// JSON for inside a page's <script type="application/json"> element: on one
// line, UTF-8 as it is, and never a "<", so that no text in it (a signal
// name, an event's text, a file name) can close the element early.
std::string page_json(const Json::Value& value);

// Numbers appended to JSON text being built: an integral value as an
// integer, any other in the shortest form that reads back the same; none as null.
void append_json_number(std::string& out, std::int64_t value);
void append_json_number(std::string& out, const std::optional<double>& value);
