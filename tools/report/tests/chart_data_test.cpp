#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/report/ChartData.h"

namespace {

std::size_t column_of(SeriesSource source) {
    const std::vector<ChartColumn>& columns = chart_columns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].source == source) return c;
    return columns.size();
}

std::string text_of(const std::vector<std::optional<double>>& values) {
    std::string text;
    for (const auto& v : values) text += (v ? std::to_string(static_cast<long>(*v)) : "-") + " ";
    return text;
}

// The line's figures of each round, as the host stored them or not (an
// import has none): a gap in the round numbers is rounds that broke, a
// number that starts again is a host that started again.
TEST(ChartBuilder, CountsBrokenRoundsFromTheRoundNumbers) {
    const struct {
        std::int64_t round;
        std::optional<int> errors;  // none: no line figures stored
    } rows[] = {
        {1, 0},
        {2, 1},
        {5, 0},             // 3 and 4 broke
        {1, 0},             // started again
        {3, 2},             // 1 and 2 of the new run broke
        {4, std::nullopt},  // imported
        {6, 0},             // after an import nothing is known of the rounds between
    };
    ChartBuilder builder(64);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        HistoryRow row;
        row.saved_ms = 1000 * static_cast<std::int64_t>(i);
        row.round = rows[i].round;
        row.record.battery_voltage = 245;
        row.record.gen_over_current = static_cast<std::uint8_t>(i == 2 ? 2 : 0);
        if (rows[i].errors) row.line = LineFigures{22, *rows[i].errors, 550.5};
        builder.add(row);
    }
    const ChartData data = builder.finish();
    const auto& columns = data.points.columns;
    EXPECT_EQ(text_of(columns[column_of(SeriesSource::broken_rounds)]), "- 0 2 0 1 - - ");
    EXPECT_EQ(text_of(columns[column_of(SeriesSource::line_errors)]), "0 1 0 0 2 - 0 ");
    EXPECT_EQ(columns[column_of(SeriesSource::round_time)][0], 550.5);
    EXPECT_FALSE(columns[column_of(SeriesSource::round_time)][5]);

    // Values stay raw; an alarm byte of any value but 0 is set.
    std::size_t battery = 0;
    for (std::size_t s = 0; s < std::size(kPlotSeries); ++s)
        if (std::string_view(kPlotSeries[s].key) == signal_name::battery_voltage) battery = s;
    EXPECT_EQ(columns[battery][3], 245.0);
    const std::size_t over_current = alarm_column(24);
    EXPECT_EQ(kSnapshotMembers[chart_columns()[over_current].member].key,
              std::string_view(signal_name::gen_over_current));
    EXPECT_EQ(text_of(columns[over_current]), "0 0 1 0 0 0 0 ");
    EXPECT_EQ(*data.first_ms, 0);
    EXPECT_EQ(*data.last_ms, 6000);
}

}  // namespace
