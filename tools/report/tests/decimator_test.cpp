#include "tools/report/Decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScenarioRecords.h"
#include "tools/sim/Scenario.h"
#include "vorlan/record_fields.h"

namespace {

using Values = std::vector<std::optional<double>>;

std::string text_of(const Values& values) {
    std::string text;
    for (const auto& v : values) text += (v ? std::to_string(static_cast<long>(*v)) : "-") + " ";
    return text;
}

std::string text_of(const std::vector<std::int64_t>& times) {
    std::string text;
    for (const std::int64_t t : times) text += std::to_string(t) + " ";
    return text;
}

// One column fed moment by moment.
Decimator::Points one_column(Reduce reduce, std::size_t buckets,
                             const std::vector<std::pair<std::int64_t, std::optional<double>>>& in,
                             std::int64_t min_gap_ms = 10'000) {
    Decimator decimator({reduce}, buckets);
    for (const auto& [at, value] : in) decimator.add(at, &value);
    return decimator.finish(min_gap_ms);
}

TEST(Decimator, KeepsEveryMomentWhileTheyFitTheBuckets) {
    const auto points =
        one_column(Reduce::min_max, 8, {{1000, 5}, {2000, 7}, {3000, std::nullopt}, {4000, 1}});
    EXPECT_EQ(points.bucket_ms, 0);
    EXPECT_EQ(points.moments, 4u);
    EXPECT_EQ(text_of(points.x), "1000 2000 3000 4000 ");
    EXPECT_EQ(text_of(points.columns[0]), "5 7 - 1 ");
}

// Eight moments a second apart into at most two buckets: the width doubles
// to 4,096 ms, so the first bucket holds 0-4 s and the second 5-7 s; each
// gives points at its first and its last moment.
TEST(Decimator, EachReductionKeepsWhatItIsFor) {
    const std::vector<double> in = {3, 9, 1, 4, 0, 1, 0, 0};
    const struct {
        Reduce reduce;
        const char* values;
    } cases[] = {
        // The highest came before the lowest: that order stays.
        {Reduce::min_max, "9 0 1 0 "},
        {Reduce::any, "9 9 1 1 "},
        {Reduce::first_last, "3 0 1 0 "},
        {Reduce::sum, "17 17 1 1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reduce));
        std::vector<std::pair<std::int64_t, std::optional<double>>> moments;
        for (std::size_t i = 0; i < in.size(); ++i)
            moments.emplace_back(static_cast<std::int64_t>(i) * 1000, in[i]);
        const auto points = one_column(c.reduce, 2, moments);
        EXPECT_EQ(text_of(points.columns[0]), c.values);
        EXPECT_EQ(text_of(points.x), "0 4000 5000 7000 ");
        EXPECT_EQ(points.bucket_ms, 4096);
    }
}

TEST(Decimator, ABucketWithoutAValueIsNullAndOthersKeepTheirs) {
    Decimator decimator({Reduce::min_max, Reduce::sum}, 2);
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::optional<double> values[] = {i < 5 ? std::nullopt : std::optional<double>(i),
                                                1.0};
        decimator.add(i * 1000, values);
    }
    const auto points = decimator.finish(10'000);
    EXPECT_EQ(text_of(points.columns[0]), "- - 5 7 ");
    EXPECT_EQ(text_of(points.columns[1]), "5 5 3 3 ");
}

TEST(Decimator, BreaksLinesOnlyOverPausesLongerThanTheUsualPace) {
    const struct {
        const char* name;
        std::int64_t pace_ms;
        std::int64_t pause_ms;
        bool gap;
    } cases[] = {
        {"a second's pace, 16 s without a record", 1000, 16'000, true},
        {"a second's pace, 9 s without a record", 1000, 9'000, false},
        // Three intervals of the pace are no gap, however long.
        {"a minute's pace, 150 s", 60'000, 150'000, false},
        {"a minute's pace, 200 s", 60'000, 200'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::int64_t, std::optional<double>>> moments;
        std::int64_t at = 0;
        for (int i = 0; i < 20; ++i, at += c.pace_ms) moments.emplace_back(at, 1.0);
        at += c.pause_ms - c.pace_ms;
        const std::int64_t last_before = moments.back().first;
        for (int i = 0; i < 20; ++i, at += c.pace_ms) moments.emplace_back(at, 1.0);
        const auto points = one_column(Reduce::min_max, 100, moments);
        const auto nulls =
            std::count(points.columns[0].begin(), points.columns[0].end(), std::nullopt);
        EXPECT_EQ(nulls, c.gap ? 1 : 0);
        if (c.gap) {
            const auto null_at =
                std::find(points.columns[0].begin(), points.columns[0].end(), std::nullopt);
            EXPECT_EQ(points.x[static_cast<std::size_t>(null_at - points.columns[0].begin())],
                      last_before + 1);
        }
    }
}

// A day of the simulator's cycle at one round a second: 86,400 moments into
// 4,096 buckets. Every crank of the cycle (the battery under 21.5 V for 5 s
// every 230 s) still shows as a dip, and the points stay within two per bucket.
TEST(Decimator, ADayAtOneSecondKeepsEveryCrankDip) {
    constexpr std::int64_t kSeconds = 86'400;
    constexpr long kCycle = 230;
    Decimator decimator({Reduce::min_max}, 4096);
    sim::Scenario scenario(1);
    std::int64_t cranks = 0;
    bool cranking = false;
    for (std::int64_t s = 0; s < kSeconds; ++s) {
        if (s > 0) scenario.advance();
        const Vorlan_Data_t record = record_of_image(scenario.render());
        const std::optional<double> battery = record.battery_voltage;
        const bool low = record.battery_voltage <= 215;
        cranks += low && !cranking;
        cranking = low;
        decimator.add(s * 1000, &battery);
    }
    ASSERT_EQ(cranks, kSeconds / kCycle + 1);

    const auto points = decimator.finish(10'000);
    EXPECT_EQ(points.moments, static_cast<std::size_t>(kSeconds));
    EXPECT_LE(points.x.size(), 2u * 4096);
    EXPECT_GT(points.bucket_ms, 0);
    EXPECT_EQ(points.bucket_ms & (points.bucket_ms - 1), 0) << "a power of two";
    EXPECT_TRUE(std::is_sorted(points.x.begin(), points.x.end()));
    std::int64_t dips = 0;
    bool in_dip = false;
    for (const auto& value : points.columns[0]) {
        const bool low = value && *value <= 215;
        dips += low && !in_dip;
        in_dip = low;
    }
    EXPECT_EQ(dips, cranks);
    const auto lowest = *std::min_element(points.columns[0].begin(), points.columns[0].end());
    EXPECT_EQ(lowest, 205.0) << "the deepest point of the dip";
}

}  // namespace
