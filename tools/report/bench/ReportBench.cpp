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

#include "tests/support/ScenarioStore.h"
#include "tools/history/EventDetector.h"
#include "tools/history/bench/MonthStore.h"
#include "tools/report/ReportWriter.h"
#include "tools/sim/Scenario.h"

namespace {

using namespace month_store;

std::string g_store = "report-month.db";

// A round a second with 22 requests of 551 ms each, and the events the
// history library sees in them.
bool make_store() {
    sim::Scenario scenario(1);
    EventDetector detector;
    return make(g_store, [&](std::int64_t i, HistoryRow& row, std::vector<HistoryEvent>& events) {
        if (i > 0) scenario.advance();
        row = scenario_store::row(scenario, i, kFirstSave);
        const std::vector<HistoryEvent> seen =
            detector.record({row.saved_ms, row.saved_ms}, row.record);
        events.insert(events.end(), seen.begin(), seen.end());
    });
}

void BM_Report(benchmark::State& state, TimeRange range) {
    HistoryStore store;
    if (!open(state, g_store, store)) return;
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
    if (!open(state, g_store, store)) return;
    for (auto _ : state) {
        std::int64_t rows = 0;
        const StoreResult read = read_rows(store, range, rows);
        if (!read.ok()) state.SkipWithError(read.message.c_str());
        state.counters["records"] = static_cast<double>(rows);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = take_store_option(argc, argv, g_store);
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (!make_store()) return 1;

    benchmark::RegisterBenchmark("ReportDay", BM_Report, kMiddleDay)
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
