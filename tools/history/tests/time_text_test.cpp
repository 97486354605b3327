#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/history/TimeText.h"
#include "tools/history/tests/ZoneGuard.h"

namespace {

constexpr std::int64_t kMarch7 = 1'709'773'502'123;  // 2024-03-07 01:05:02.123 UTC

TEST(TimeText, ShowsTheTimeWithItsZone) {
    const struct {
        const char* zone;
        std::int64_t utc_ms;
        Zone shown_in;
        const char* text;
    } cases[] = {
        {kChinaTime, kMarch7, Zone::local, "2024-03-07T09:05:02.123+08:00"},
        {kChinaTime, kMarch7, Zone::utc, "2024-03-07T01:05:02.123Z"},
        {kUsEastern, kMarch7, Zone::local, "2024-03-06T20:05:02.123-05:00"},
        {kUsEastern, 1'719'849'600'000, Zone::local, "2024-07-01T12:00:00.000-04:00"},
        {"IST-5:30", kMarch7, Zone::local, "2024-03-07T06:35:02.123+05:30"},
        {"UTC0", -1, Zone::local, "1969-12-31T23:59:59.999+00:00"},
        {"UTC0", 0, Zone::utc, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ZoneGuard zone(c.zone);
        EXPECT_EQ(iso8601(c.utc_ms, c.shown_in), c.text);
        EXPECT_EQ(parse_time(c.text), c.utc_ms);
    }
}

TEST(TimeText, ReadsTheTimesPeopleWrite) {
    const ZoneGuard zone(kChinaTime);
    const struct {
        const char* text;
        std::optional<std::int64_t> utc_ms;
    } cases[] = {
        {"2024-03-07", 1'709'740'800'000},  // local midnight: 16:00 UTC the day before
        {"2024-03-07T09:05", kMarch7 - 2'123},
        {"2024-03-07 09:05:02", kMarch7 - 123},
        {"2024-03-07T09:05:02.1", kMarch7 - 23},
        {"2024-03-07T09:05:02,123456", kMarch7},
        {"2024-03-07T01:05:02.123Z", kMarch7},
        {"2024-03-07T01:05:02.123z", kMarch7},
        {"2024-03-07T03:05:02.123+0200", kMarch7},
        {"2024-03-06T20:05:02.123-05:00", kMarch7},
        {"2024-3-7", std::nullopt},
        {"2024-03-07T9:05", std::nullopt},
        {"2024-13-07", std::nullopt},
        {"2024-03-07T24:00", std::nullopt},
        {"2024-03-07T09:05:02.", std::nullopt},
        {"2024-03-07T09:05Zulu", std::nullopt},
        {"2024-03-07T09:05+25:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_time(c.text), c.utc_ms);
    }
}

}  // namespace
