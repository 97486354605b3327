// Export of one day from a month of history at one record a second.
//   history_export_bench [--store=PATH] [benchmark options]
// The store (default: history-month.db in the working directory) is made on
// the first run from the simulator's default scenario and kept for the next.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/bench/MonthStore.h"
#include "tools/history/bench/ScenarioRecord.h"
#include "tools/sim/Scenario.h"
#include "vorlan/poll_plan.h"

namespace {

using namespace month_store;

// The day exported: the middle of the month.
constexpr TimeRange kDay = kMiddleDay;

std::string g_store = "history-month.db";

bool make_store() {
    sim::Scenario scenario(1);
    return make(g_store, [&](std::int64_t i, HistoryRow& row, std::vector<HistoryEvent>&) {
        scenario.advance();
        row.saved_ms = kFirstSave + i * 1000;
        row.round = i + 1;
        row.record = scenario_record(scenario.render(), row.saved_ms);
        row.line = LineFigures{22, 0, 552.0};
    });
}

// Drops the store's pages from the page cache, so the next read comes from the disk.
void forget_store_pages() {
    for (const std::string& path : {g_store, g_store + "-wal"}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

enum class Format { csv, jsonl };
enum class Target { dev_null, file };
enum class Cache { warm, cold };

void BM_ExportDay(benchmark::State& state, Format format, Target target, Cache cache) {
    HistoryStore store;
    if (!open(state, g_store, store)) return;
    const std::string out_path =
        (std::filesystem::path(g_store).parent_path() / "history-day-export.out").string();
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (cache == Cache::cold) {
            state.PauseTiming();
            forget_store_pages();
            state.ResumeTiming();
        }
        const int null_fd = target == Target::dev_null ? ::open("/dev/null", O_WRONLY) : -1;
        OutputFile out = target == Target::dev_null ? OutputFile::descriptor(null_fd, "/dev/null")
                                                    : OutputFile();
        StoreResult result = target == Target::file ? out.create(out_path) : StoreResult{};
        if (result.ok())
            result = format == Format::csv
                         ? export_records_csv(store, kDay, CsvOptions{Zone::local, true}, out)
                         : export_records_jsonl(store, kDay, out);
        if (result.ok()) result = out.finish();
        if (null_fd >= 0) ::close(null_fd);
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        state.PauseTiming();
        std::error_code ec;
        bytes = target == Target::file ? std::filesystem::file_size(out_path, ec) : 0;
        std::filesystem::remove(out_path, ec);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(kRecordsPerDay);
    if (bytes) state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadDay(benchmark::State& state) {
    HistoryStore store;
    if (!open(state, g_store, store)) return;
    for (auto _ : state) {
        std::int64_t rows = 0;
        const StoreResult read = read_rows(store, kDay, rows);
        if (!read.ok() || rows != kRecordsPerDay) state.SkipWithError("the day is not whole");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = take_store_option(argc, argv, g_store);
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (!make_store()) return 1;

    const struct {
        const char* name;
        Format format;
        Target target;
        Cache cache;
    } exports[] = {
        {"ExportDay/csv/dev_null", Format::csv, Target::dev_null, Cache::warm},
        {"ExportDay/csv/file", Format::csv, Target::file, Cache::warm},
        {"ExportDay/csv/file/cold", Format::csv, Target::file, Cache::cold},
        {"ExportDay/jsonl/dev_null", Format::jsonl, Target::dev_null, Cache::warm},
        {"ExportDay/jsonl/file", Format::jsonl, Target::file, Cache::warm},
        {"ExportDay/jsonl/file/cold", Format::jsonl, Target::file, Cache::cold},
    };
    for (const auto& e : exports)
        benchmark::RegisterBenchmark(e.name, BM_ExportDay, e.format, e.target, e.cache)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    benchmark::RegisterBenchmark("ReadDay", BM_ReadDay)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
