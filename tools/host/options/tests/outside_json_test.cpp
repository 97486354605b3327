// The JSON that comes from outside: a message on the MQTT write topic and
// the --config file. Each parser gets the same shapes, nested one level past
// its own limit, and the same malformed texts. Each must refuse them with a
// reason; the JSON library's exception at its depth limit must never get
// out, as nothing above catches it and the host would end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"
#include "tools/host/options/BenchConfig.h"
#include "tools/mqtt/WriteCommand.h"

namespace {

std::string arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

struct Parser {
    const char* name;
    int nesting_max;  // the deepest it reads
    // False, with `why`, for text it refuses.
    std::function<bool(const std::string& text, std::string& why)> parse;
};

// Each shape is `levels` deep in all.
struct Shape {
    const char* what;
    std::function<std::string(int levels)> text;
};

TEST(OutsideJson, EachParserRefusesNestingPastItsLimitAndMalformedTextWithAReason) {
    TempDir dir;
    const std::string file = dir.file("config.json");
    const Parser parsers[] = {
        {"the MQTT write topic", 8,
         [](const std::string& text, std::string& why) {
             WriteRequest request;
             return parse_write_request(text, request, why);
         }},
        {"the --config file", kMaxConfigNesting,
         [&file](const std::string& text, std::string& why) {
             std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
             BenchConfig config;
             return load_bench_config(file, config, why);
         }},
    };
    const Shape shapes[] = {
        {"arrays", [](int levels) { return arrays(levels); }},
        {"objects",
         [](int levels) {
             std::string text;
             for (int i = 0; i < levels; ++i) text += "{\"a\":";
             return text + "1" + std::string(static_cast<std::size_t>(levels), '}');
         }},
        {"inside a member",
         [](int levels) {
             const auto inner = static_cast<std::size_t>(levels - 1);
             return "{\"register\":" + std::string(inner, '[') + "40" + std::string(inner, ']') +
                    ",\"value\":1}";
         }},
        {"arrays and objects by turns",
         [](int levels) {
             std::string open, close;
             for (int i = 0; i < levels; ++i) {
                 open += i % 2 ? "[" : "{\"a\":";
                 close.insert(0, i % 2 ? "]" : "}");
             }
             return open + "1" + close;
         }},
        {"never closed",
         [](int levels) { return std::string(static_cast<std::size_t>(levels), '['); }},
        {"after a string of brackets",
         [](int levels) { return "{\"s\":\"[[[[\",\"t\":" + arrays(levels - 1) + "}"; }},
        // The reader lets a comment through where it was told not to, and
        // the quote in it hides what follows from a count of brackets.
        {"after a comment with a quote",
         [](int levels) { return "{\"c\":1 /* \" */,\"t\":" + arrays(levels - 1) + "}"; }},
    };
    const std::string malformed[] = {
        "",
        "  \n",
        "{",
        "{\"register\":40,",
        "{} {}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":tru}",
        "{'a':1}",
        std::string("{\"a\":1\0}", 8),
        "null",
    };

    for (const Parser& parser : parsers) {
        SCOPED_TRACE(parser.name);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.what);
            std::string why;
            bool taken = true;
            EXPECT_NO_THROW(taken = parser.parse(shape.text(parser.nesting_max + 1), why));
            EXPECT_FALSE(taken);
            EXPECT_FALSE(why.empty());
        }
        for (const std::string& text : malformed) {
            SCOPED_TRACE(text);
            std::string why;
            bool taken = true;
            EXPECT_NO_THROW(taken = parser.parse(text, why));
            EXPECT_FALSE(taken);
            EXPECT_FALSE(why.empty());
        }
    }
}

}  // namespace
