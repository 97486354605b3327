// One spelling of a number whatever the output: the decimal recovered from
// the driver's single-precision float (Get_Value's answer, the snapshot
// text's widened double) for every word the controller can send, and that
// same text from the JSON writers of MQTT (15 digits) and the console (10).
#include <gtest/gtest.h>
#include <json/writer.h>

#include <cstdint>
#include <string>

#include "tools/common/ValueJson.h"
#include "tools/common/ValueText.h"
#include "tools/mqtt/JsonText.h"
#include "vorlan/record_fields.h"

namespace {

// Ten digits are enough to expose a float's noise: the float nearest 27.1, widened and written as
// it is, would come out as 27.10000038.
std::string console_json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 10;
    return Json::writeString(builder, value);
}

TEST(ValueSpelling, EveryWordReadsOneWayFromTheDriversFloatsAndInEveryJsonWriter) {
    int differing = 0;
    // The counter is wider than the word: a 16-bit one would wrap from 0xFFFF to 0 and never end
    // the loop. The limit of five is looked at between words, so a word's six cases all run and
    // can take the count past it.
    for (std::uint32_t word = 0; word <= 0xFFFF && differing < 5; ++word) {
        const auto raw = static_cast<std::uint16_t>(word);
        const std::string tenths = value_text::tenths(raw);
        const std::string whole = std::to_string(word);
        struct Case {
            const char* what;
            std::string text;
            const std::string& expected;
        };
        // The leading :: reaches the global function past the local string of the same name, which
        // hides it.
        const value_text::Number of_tenths =
            value_text::number_of(static_cast<double>(::tenths(raw)), true);
        // A float holds each whole number up to 2^24 exactly, so no word, 65535 at most, loses a
        // digit here.
        const value_text::Number of_whole =
            value_text::number_of(static_cast<double>(static_cast<float>(raw)), false);
        const Case cases[] = {
            {"tenths from the driver's float", of_tenths.text(), tenths},
            {"tenths on MQTT", json_text(value_json(of_tenths)), tenths},
            {"tenths in the console's JSON", console_json(value_json(of_tenths)), tenths},
            {"a whole word from the driver's float", of_whole.text(), whole},
            {"a whole word on MQTT", json_text(value_json(of_whole)), whole},
            {"a whole word in the console's JSON", console_json(value_json(of_whole)), whole},
        };
        for (const Case& c : cases) {
            if (c.text == c.expected) continue;
            ++differing;
            ADD_FAILURE() << c.what << ", word " << word << ": " << c.text << ", not "
                          << c.expected;
        }
    }
}

TEST(ValueSpelling, CountersKeepTheirSignAndEveryDigit) {
    // With the flag set the number counts tenths, so -15 reads -1.5. The case of -5 matters for
    // its sign: whole division by 10 gives 0, which has no minus to show, yet the text must be
    // -0.5.
    const struct {
        value_text::Number number;
        const char* text;
    } cases[] = {
        {{0, false}, "0"},
        {{70123, false}, "70123"},
        {{2147483647, false}, "2147483647"},
        {{-2147483648LL, false}, "-2147483648"},
        {{-5, true}, "-0.5"},
        {{-15, true}, "-1.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number.text(), c.text);
        EXPECT_EQ(json_text(value_json(c.number)), c.text);
    }
}

}  // namespace
