#pragma once

#include <json/value.h>

#include "tools/common/ValueText.h"

// A number for a JSON output: tenths as a double, whose shortest decimal is
// ValueText's spelling ("27.1", "50.0"), a whole value as an integer ("230",
// never "230.0"). Any writer of 7 to 15 digits' precision keeps that spelling.
inline Json::Value value_json(const value_text::Number& number) {
    return number.tenths ? Json::Value(number.number())
                         : Json::Value(static_cast<Json::Int64>(number.units));
}
