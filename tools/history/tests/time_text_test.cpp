#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ZoneGuard.h"
#include "tools/history/TimeRangeText.h"
#include "tools/history/TimeText.h"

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
        // Days the calendar has and has not: none is rolled over into the next month.
        {"2024-02-29", 1'709'136'000'000},
        {"2000-02-29T00:00Z", 951'782'400'000},
        {"2024-01-31T00:00Z", 1'706'659'200'000},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2100-02-29T00:00Z", std::nullopt},
        {"2024-04-31", std::nullopt},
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

// A range as the command line and the console's query give it: each end a
// time, and the start not after the end; each refusal says which and why.
TEST(TimeText, ReadsARangeOrSaysWhatIsWrongWithIt) {
    const ZoneGuard zone("UTC0");
    using Text = std::optional<std::string>;
    const struct {
        Text from, to;
        std::optional<std::int64_t> from_ms, to_ms;
        const char* error;  // empty: the range is read
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
        {"2024-03-07", std::nullopt, 1'709'769'600'000, std::nullopt, ""},
        {std::nullopt, "2024-03-07", std::nullopt, 1'709'769'600'000, ""},
        {"2024-03-07", "2024-03-07", 1'709'769'600'000, 1'709'769'600'000, ""},  // empty, not wrong
        {"2024-03-08", "2024-03-07", std::nullopt, std::nullopt,
         "from 2024-03-08 is later than to 2024-03-07"},
        {"2024-02-30", std::nullopt, std::nullopt, std::nullopt,
         "'2024-02-30' is no day of the calendar: 2024-02 has 29 days"},
        {std::nullopt, "2023-02-29T10:00Z", std::nullopt, std::nullopt,
         "'2023-02-29T10:00Z' is no day of the calendar: 2023-02 has 28 days"},
        {"2024-03-07", "soon", std::nullopt, std::nullopt, "'soon' is no time: give 2024-03-07"},
        {"2024-13-01", std::nullopt, std::nullopt, std::nullopt, "'2024-13-01' is no time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.value_or("-") + " to " + c.to.value_or("-"));
        std::string error;
        const std::optional<TimeRange> range = parse_time_range(c.from, c.to, error);
        if (*c.error != '\0') {
            EXPECT_FALSE(range);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(range) << error;
        EXPECT_EQ(range->from_ms, c.from_ms);
        EXPECT_EQ(range->to_ms, c.to_ms);
    }
}

// The offset looked up once an hour gives what localtime gives for every
// second, also across changes to and from summer time (by an hour, and by
// half an hour where the zone does that), and for times far apart.
TEST(TimeText, TheFormatterAgreesWithLocaltimeAcrossZoneChanges) {
    const struct {
        const char* zone;
        std::int64_t from_s;  // a change of offset lies within two hours after
    } cases[] = {
        {kUsEastern, 1'710'050'400},  // 2024-03-10 06:00 UTC, into summer time
        {kUsEastern, 1'730'610'000},  // 2024-11-03 05:00 UTC, back
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0",
         1'712'413'800},              // 2024-04-06 14:30 UTC, half an hour back
        {"NPT-5:45", 1'709'773'502},  // a quarter-hour offset, no change
        // Changes a quarter past an hour of UTC, inside the hours looked up.
        {"XST-5:45XDT,M3.2.0,M11.1.0", 1'710'012'600},  // 2024-03-09 19:30 UTC
        {"XST-5:45XDT,M3.2.0,M11.1.0", 1'730'575'800},  // 2024-11-02 19:30 UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const ZoneGuard zone(c.zone);
        TimeFormatter formatter(Zone::local);
        std::vector<std::int64_t> seconds;
        for (std::int64_t s = c.from_s; s < c.from_s + 2 * 3600; s += 1) seconds.push_back(s);
        for (std::int64_t s = -86'400 * 365; s < 4'102'444'800; s += 86'400 * 37 + 3'623)
            seconds.push_back(s);
        std::size_t differing = 0;
        for (const std::int64_t s : seconds) {
            const std::time_t t = static_cast<std::time_t>(s);
            std::tm fields{};
            ASSERT_TRUE(localtime_r(&t, &fields));
            const CivilTime civil = formatter.civil(s * 1000 + 5);
            const bool same = civil.year == fields.tm_year + 1900 &&
                              civil.month == fields.tm_mon + 1 && civil.day == fields.tm_mday &&
                              civil.hour == fields.tm_hour && civil.minute == fields.tm_min &&
                              civil.second == fields.tm_sec && civil.millis == 5 &&
                              civil.utc_offset_s == fields.tm_gmtoff;
            if (!same && ++differing <= 3)
                ADD_FAILURE() << "at " << s << ": " << iso8601(s * 1000, Zone::local);
        }
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
