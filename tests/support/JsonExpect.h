#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/JsonText.h"

// A JSON text a test expects to be JSON; when it is not, the test fails with
// jsoncpp's message and the text, and goes on with a null value.
inline Json::Value json_of(const std::string& text) {
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(read_json(text, value, errors)) << errors << " in " << text;
    return value;
}
