// The history report of a day and of a month of one-second records.
//   report_bench [--store=PATH] [benchmark options]
// The store (default: report-month.db in the working directory) is made on
// the first run from the simulator's default scenario, with the events the
// history library derives from it, and kept for the next.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/history/EventDetector.h"
#include "tools/report/ReportWriter.h"
#include "tools/report/tests/ScenarioStore.h"
#include "tools/sim/Scenario.h"

namespace {

constexpr std::int64_t kDays = 30;
constexpr std::int64_t kRecordsPerDay = 86'400;
constexpr std::int64_t kRecords = kDays * kRecordsPerDay;
constexpr std::int64_t kDayMs = kRecordsPerDay * 1000;
// 2024-03-01 00:00:00 UTC; each save lands 137 ms into its second.
constexpr std::int64_t kMonthStart = 1'709'251'200'000;
constexpr std::int64_t kFirstSave = kMonthStart + 137;

std::string g_store = "report-month.db";

bool fail(const StoreResult& result) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    return false;
}

// A round a second with 22 requests of 551 ms each, and the events the
// history library sees in them, 20,000 rows a transaction.
bool make_store() {
    HistoryStore store;
    StoreResult result = store.open(g_store, HistoryStore::Mode::write);
    std::int64_t count = 0;
    if (result.ok()) result = store.count_records({}, count);
    if (!result.ok()) return fail(result);
    if (count == kRecords) return true;
    if (count != 0) {
        std::fprintf(stderr, "%s holds %lld records, not %lld: remove it first\n", g_store.c_str(),
                     static_cast<long long>(count), static_cast<long long>(kRecords));
        return false;
    }
    std::fprintf(stderr, "making %s: %lld records ...\n", g_store.c_str(),
                 static_cast<long long>(kRecords));
    const auto started = std::chrono::steady_clock::now();
    sim::Scenario scenario(1);
    EventDetector detector;
    std::vector<HistoryRow> rows;
    std::vector<HistoryEvent> events;
    std::size_t event_count = 0;
    for (std::int64_t i = 0; i < kRecords; ++i) {
        if (i > 0) scenario.advance();
        const HistoryRow row = scenario_store::row(scenario, i, kFirstSave);
        const std::vector<HistoryEvent> seen =
            detector.record({row.saved_ms, row.saved_ms}, row.record);
        events.insert(events.end(), seen.begin(), seen.end());
        rows.push_back(row);
        if (rows.size() < 20'000 && i + 1 < kRecords) continue;
        std::size_t added = 0;
        if (result = store.add_rows(rows, added); !result.ok()) return fail(result);
        if (result = store.save_events(events); !result.ok()) return fail(result);
        event_count += events.size();
        rows.clear();
        events.clear();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "made in %.1f s: %zu events\n", seconds, event_count);
    return true;
}

bool open_store(benchmark::State& state, HistoryStore& store) {
    const StoreResult opened = store.open(g_store, HistoryStore::Mode::read);
    if (!opened.ok()) state.SkipWithError(opened.message.c_str());
    return opened.ok();
}

void BM_Report(benchmark::State& state, TimeRange range) {
    HistoryStore store;
    if (!open_store(state, store)) return;
    const std::string out_path =
        (std::filesystem::path(g_store).parent_path() / "report-bench.html").string();
    ReportSummary summary;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        OutputFile out;
        StoreResult result = out.create(out_path);
        ReportOptions options;
        options.range = range;
        if (result.ok()) result = write_report(store, options, out, &summary);
        if (result.ok()) result = out.finish();
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        state.PauseTiming();
        std::error_code ec;
        bytes = std::filesystem::file_size(out_path, ec);
        std::filesystem::remove(out_path, ec);
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(summary.records);
    state.counters["events"] = static_cast<double>(summary.events);
    state.counters["points"] = static_cast<double>(summary.points);
    state.counters["bucket_s"] = static_cast<double>(summary.bucket_ms) / 1000;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// The rows alone, for what the report adds to reading them.
void BM_Read(benchmark::State& state, TimeRange range) {
    HistoryStore store;
    if (!open_store(state, store)) return;
    for (auto _ : state) {
        std::int64_t rows = 0;
        const StoreResult read = store.read_records(range, [&](const HistoryRow& row) {
            benchmark::DoNotOptimize(row.record);
            ++rows;
            return true;
        });
        if (!read.ok()) state.SkipWithError(read.message.c_str());
        state.counters["records"] = static_cast<double>(rows);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--store=", 8) == 0) {
            g_store = argv[i] + 8;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (!make_store()) return 1;

    const TimeRange middle_day{kMonthStart + 15 * kDayMs, kMonthStart + 16 * kDayMs};
    benchmark::RegisterBenchmark("ReportDay", BM_Report, middle_day)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("ReportMonth", BM_Report, TimeRange{})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("ReadMonth", BM_Read, TimeRange{})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
