#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/HistorySummary.h"
#include "tools/history/HistorySummaryOutput.h"
#include "tools/history/OutputFile.h"
#include "vorlan/record_fields.h"

namespace {

// Records made field by field: the summary's counters, flags and battery,
// everything else zero, stored and read back through the store's own save.
struct Sample {
    const char* at;  // local time
    std::int64_t round;
    std::uint64_t run_s;  // the running time counter, as hours, minutes and seconds
    std::uint32_t energy;
    std::uint32_t starts = 0;
    bool mains_failure = false;
    bool gen_on_load = false;
    std::uint16_t battery = 245;  // tenths of V
};

constexpr std::int64_t kRunGapMs = 90'000;  // the samples of a run are a minute apart

std::int64_t at_ms(const char* text) {
    const std::optional<std::int64_t> ms = parse_time(text);
    EXPECT_TRUE(ms) << text;
    return ms.value_or(0);
}

Vorlan_Data_t record_of(const Sample& s) {
    Vorlan_Data_t r{};
    const auto hours = static_cast<std::uint32_t>(s.run_s / 3600);
    r.run_hours_hi = static_cast<std::uint16_t>(hours >> 16);
    r.run_hours_lo = static_cast<std::uint16_t>(hours & 0xffff);
    r.run_minutes = static_cast<std::uint16_t>(s.run_s / 60 % 60);
    r.run_seconds = static_cast<std::uint16_t>(s.run_s % 60);
    r.energy_hi = static_cast<std::uint16_t>(s.energy >> 16);
    r.energy_lo = static_cast<std::uint16_t>(s.energy & 0xffff);
    r.start_count_hi = static_cast<std::uint16_t>(s.starts >> 16);
    r.start_count_lo = static_cast<std::uint16_t>(s.starts & 0xffff);
    r.mains_failure = s.mains_failure;
    r.gen_on_load = s.gen_on_load;
    r.battery_voltage = s.battery;
    return r;
}

class Summary : public ::testing::Test {
protected:
    void store_samples(const std::vector<Sample>& samples) {
        HistoryStore store;
        ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
        for (const Sample& s : samples) {
            const Vorlan_Data_t record = record_of(s);
            const StoreResult r =
                store.save(at_ms(s.at), s.round, reinterpret_cast<const unsigned char*>(&record),
                           sizeof record, LineFigures{4, 0, 80.0});
            ASSERT_TRUE(r.ok()) << r.message;
        }
    }

    HistorySummary summarize(SummaryPeriod period, const TimeRange& range = {}) {
        HistorySummary summary(period, kRunGapMs);
        HistoryStore store;
        const StoreResult opened = store.open(path, HistoryStore::Mode::read);
        EXPECT_TRUE(opened.ok()) << opened.message;
        const StoreResult r = store.read_records(range, [&](const HistoryRow& row) {
            summary.add(row);
            return true;
        });
        EXPECT_TRUE(r.ok()) << r.message;
        summary.finish();
        return summary;
    }

    // The periods by their labels.
    static std::map<std::string, PeriodSummary> by_label(HistorySummary& summary) {
        std::map<std::string, PeriodSummary> labelled;
        for (const auto& [start, p] : summary.periods()) labelled[summary.label(start)] = p;
        return labelled;
    }

    ZoneGuard zone{kChinaTime};
    TempDir dir;
    std::string path = dir.file("h.db");
};

constexpr auto kRun = static_cast<std::size_t>(SummaryCounter::run_time);
constexpr auto kEnergy = static_cast<std::size_t>(SummaryCounter::energy);
constexpr auto kBack = static_cast<std::size_t>(CounterAnomaly::went_back);
constexpr auto kWrapped = static_cast<std::size_t>(CounterAnomaly::wrapped);

TEST_F(Summary, ADaysEnergyAndRunTimeAreTheCountersAdvance) {
    struct Day {
        const char* label;
        std::int64_t run_s, energy, went_back, wrapped, restarts;
    };
    const struct Case {
        const char* name;
        std::vector<Sample> samples;
        std::vector<Day> days;
    } cases[] = {
        // The step over midnight belongs to the day it ends in: day 2 is its
        // last value less day 1's last.
        {"over midnight",
         {{"2024-03-07T00:00", 1, 3600, 100},
          {"2024-03-07T12:00", 2, 5400, 130},
          {"2024-03-07T23:59", 3, 7200, 150},
          {"2024-03-08T00:01", 4, 7260, 155},
          {"2024-03-08T10:00", 5, 9000, 170}},
         {{"2024-03-07", 3600, 50, 0, 0, 0}, {"2024-03-08", 1800, 20, 0, 0, 0}}},
        // The host was away from 10:01 to 14:00 and its rounds start again:
        // what the counters advanced meanwhile still counts.
        {"restart of the host",
         {{"2024-03-07T10:00", 5, 1000, 100},
          {"2024-03-07T10:01", 6, 1060, 101},
          {"2024-03-07T14:00", 1, 4000, 140},
          {"2024-03-07T14:01", 2, 4060, 141}},
         {{"2024-03-07", 3060, 41, 0, 0, 1}}},
        // A counter reset in the controller: the step back is named, not summed.
        {"went back",
         {{"2024-03-07T08:00", 1, 50000, 100},
          {"2024-03-07T08:01", 2, 50060, 120},
          {"2024-03-07T08:02", 3, 30, 5},
          {"2024-03-07T08:03", 4, 90, 15}},
         {{"2024-03-07", 120, 30, 1, 0, 0}}},
        // Past the top of 32 bits: the advance over the top counts.
        {"wrapped",
         {{"2024-03-07T08:00", 1, 100, 4294967290u},
          {"2024-03-07T08:01", 2, 160, 4294967295u},
          {"2024-03-07T08:02", 3, 220, 3}},
         {{"2024-03-07", 120, 9, 0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        store_samples(c.samples);
        HistorySummary summary = summarize(SummaryPeriod::day);
        const auto days = by_label(summary);
        ASSERT_EQ(days.size(), c.days.size());
        for (const Day& d : c.days) {
            SCOPED_TRACE(d.label);
            ASSERT_EQ(days.count(d.label), 1u);
            const PeriodSummary& p = days.at(d.label);
            EXPECT_EQ(p.advance[kRun], d.run_s);
            EXPECT_EQ(p.advance[kEnergy], d.energy);
            EXPECT_EQ(p.anomalies[kEnergy][kBack], d.went_back);
            EXPECT_EQ(p.anomalies[kEnergy][kWrapped], d.wrapped);
            // The run time is reset with the energy, and never near its top.
            EXPECT_EQ(p.anomalies[kRun][kBack], d.went_back);
            EXPECT_EQ(p.anomalies[kRun][kWrapped], 0);
            EXPECT_EQ(p.host_restarts, d.restarts);
        }
    }
}

// Records a minute apart from 23:50 to 00:20: the mains fail at 23:55 and
// return at 00:05, then fail again from 00:10 to 00:12; the generator takes
// the load through each outage, a minute after the mains go. The battery
// dips at the first start. The counters advance evenly: 30 s and 1 kWh a minute.
std::vector<Sample> outage_samples() {
    std::vector<Sample> samples;
    static std::vector<std::string> times;  // the samples point at these texts
    times.clear();
    for (int m = 0; m <= 30; ++m) {
        const int hour = m < 10 ? 23 : 0, minute = m < 10 ? 50 + m : m - 10;
        char text[32];
        std::snprintf(text, sizeof text, "%s%02d:%02d", m < 10 ? "2024-03-07T" : "2024-03-08T",
                      hour, minute);
        times.emplace_back(text);
    }
    for (int m = 0; m <= 30; ++m) {
        const bool failing = (m >= 5 && m < 15) || (m >= 20 && m < 22);
        const bool on_load = (m >= 6 && m < 15) || (m >= 21 && m < 22);
        samples.push_back({times[static_cast<std::size_t>(m)].c_str(), m + 1,
                           static_cast<std::uint64_t>(3600 + m * 30), static_cast<std::uint32_t>(m),
                           0, failing, on_load, static_cast<std::uint16_t>(m == 6 ? 221 : 245)});
    }
    return samples;
}

TEST_F(Summary, OutagesAreCountedInTheDayTheyBeginWithTheirTimeSplitAtMidnight) {
    store_samples(outage_samples());
    HistorySummary summary = summarize(SummaryPeriod::day);
    const auto days = by_label(summary);
    ASSERT_EQ(days.size(), 2u);
    const struct {
        const char* label;
        std::int64_t records, outages, outage_ms, longest_ms, on_load_ms;
        std::uint16_t battery;
    } expected[] = {
        // 23:55 to midnight of an outage that lasts 10 minutes; on load from 23:56.
        {"2024-03-07", 10, 1, 5 * 60'000, 10 * 60'000, 4 * 60'000, 221},
        // Its last 5 minutes, and one of 2 minutes that begins here.
        {"2024-03-08", 21, 1, 7 * 60'000, 2 * 60'000, 6 * 60'000, 245},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.label);
        const PeriodSummary& p = days.at(e.label);
        EXPECT_EQ(p.records, e.records);
        EXPECT_EQ(p.outages.sets, e.outages);
        EXPECT_EQ(p.outages.ms, e.outage_ms);
        EXPECT_EQ(p.longest_outage_ms, e.longest_ms);
        EXPECT_EQ(p.gen_on_load.ms, e.on_load_ms);
        EXPECT_EQ(p.lowest_battery, e.battery);
        // The mains failure is a fault of the field facts: an alarm of its own too.
        ASSERT_EQ(p.alarms.count(VORLAN_FIELD(mains_failure)), 1u);
        EXPECT_EQ(p.alarms.at(VORLAN_FIELD(mains_failure)).ms, e.outage_ms);
        EXPECT_EQ(p.alarms.at(VORLAN_FIELD(mains_failure)).sets, e.outages);
        EXPECT_EQ(p.alarms.count(VORLAN_FIELD(gen_on_load)), 0u) << "a status is no alarm";
        EXPECT_EQ(p.rounds_broken, 0);
    }
}

// The line lost for half an hour in the middle of an outage: the host did
// not see those minutes, so they are not counted; the counters still are.
// An outage going on at the first record counts its time, not as one begun.
TEST_F(Summary, TimeIsCountedOnlyWhereTheHostWatched) {
    store_samples({{"2024-03-07T10:00", 1, 0, 0, 0, true},
                   {"2024-03-07T10:01", 2, 0, 1, 0, true},
                   {"2024-03-07T10:31", 3, 0, 31, 0, true},
                   {"2024-03-07T10:32", 4, 0, 32, 0, false}});
    HistorySummary summary = summarize(SummaryPeriod::day);
    const PeriodSummary p = by_label(summary).at("2024-03-07");
    EXPECT_EQ(p.outages.ms, 2 * 60'000);
    EXPECT_EQ(p.longest_outage_ms, 2 * 60'000);
    EXPECT_EQ(p.outages.sets, 0);
    EXPECT_EQ(p.advance[kEnergy], 32);
    EXPECT_EQ(p.host_restarts, 0);
}

TEST_F(Summary, AMonthGroupsItsDaysAndARangeBoundsThem) {
    std::vector<Sample> samples = outage_samples();
    // A day of the month before, and one of the next month.
    samples.insert(samples.begin(), {"2024-02-29T12:00", 1, 0, 0});
    samples.push_back({"2024-04-01T00:00", 40, 2000, 60});
    store_samples(samples);

    HistorySummary months = summarize(SummaryPeriod::month);
    const auto by_month = by_label(months);
    ASSERT_EQ(by_month.size(), 3u);
    const PeriodSummary& march = by_month.at("2024-03");
    EXPECT_EQ(march.records, 31);
    EXPECT_EQ(march.outages.sets, 2);
    EXPECT_EQ(march.outages.ms, 12 * 60'000);
    EXPECT_EQ(march.longest_outage_ms, 10 * 60'000);
    EXPECT_EQ(march.advance[kEnergy], 30);
    // February's record and the first of March are both round 1: a restart of the host.
    EXPECT_EQ(march.host_restarts, 1);
    EXPECT_EQ(by_month.at("2024-04").advance[kEnergy], 30);
    EXPECT_EQ(by_month.at("2024-04").rounds_broken, 40 - 31 - 1);

    const struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> labels;
    } cases[] = {
        {"2024-03-08", "2024-03-09", {"2024-03-08"}},
        {"2024-03-07T23:55", "2024-03-08T00:01", {"2024-03-07", "2024-03-08"}},
        {"2024-03-09", "2024-03-31", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        HistorySummary days = summarize(SummaryPeriod::day, {at_ms(c.from), at_ms(c.to)});
        std::vector<std::string> labels;
        std::int64_t records = 0;
        for (const auto& [label, p] : by_label(days)) labels.push_back(label), records += p.records;
        EXPECT_EQ(labels, c.labels);
        // Only the records of the range: the first one of it is the baseline.
        std::int64_t in_range = 0;
        for (const Sample& s : samples)
            in_range += at_ms(s.at) >= at_ms(c.from) && at_ms(s.at) < at_ms(c.to);
        EXPECT_EQ(records, in_range);
    }
}

// The rendering of a period: its header with the units, the numbers as the exports spell them.
TEST_F(Summary, EachFormatGivesThePeriodsWithTheirUnits) {
    store_samples(outage_samples());
    const struct Case {
        SummaryFormat format;
        bool bom;
        std::vector<std::string> expected;  // texts the output holds, in this order
    } cases[] = {
        {SummaryFormat::csv,
         true,
         {"\xEF\xBB\xBF"
          "day,records,rounds broken,host restarts,run time (s),starts,energy (kWh),",
          "lowest battery (V),counter anomalies,", "市电故障 set,市电故障 (s)", "\r\n",
          "2024-03-07,10,0,0,", ",22.1,", "\r\n2024-03-08,21,"}},
        {SummaryFormat::jsonl,
         false,
         // jsoncpp writes the members in the order of their names.
         {"\"mains_failure\":{\"kind\":\"fault\",\"s\":300,\"set\":1}", "\"day\":\"2024-03-07\"",
          "\"lowest_battery_v\":22.1", "\n{", "\"day\":\"2024-03-08\"", "\"outage_s\":420"}},
        {SummaryFormat::text,
         false,
         {"day", "energy (kWh)", "\n2024-03-07 ", "22.1", "\n2024-03-08 ", "\n\nday", "市电故障"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        HistorySummary summary = summarize(SummaryPeriod::day);
        const std::string file = dir.file("out");
        OutputFile out;
        ASSERT_TRUE(out.create(file).ok());
        ASSERT_TRUE(write_summary(summary, c.format, c.bom, out).ok());
        ASSERT_TRUE(out.finish().ok());
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        std::size_t at = 0;
        for (const std::string& part : c.expected) {
            const std::size_t found = text.str().find(part, at);
            ASSERT_NE(found, std::string::npos) << "'" << part << "' after " << at << " in\n"
                                                << text.str();
            at = found + part.size();
        }
    }
}

}  // namespace
