#include "tools/history/bench/MonthStore.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace month_store {

std::vector<char*> take_store_option(int argc, char** argv, std::string& store) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--store=", 8) == 0) {
            store = argv[i] + 8;
            continue;
        }
        rest.push_back(argv[i]);
    }
    return rest;
}

bool make(const std::string& path, const MakeRecord& make_record) {
    const auto fail = [](const StoreResult& result) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return false;
    };
    HistoryStore store;
    StoreResult result = store.open(path, HistoryStore::Mode::write);
    std::int64_t count = 0;
    if (result.ok()) result = store.count_records({}, count);
    if (!result.ok()) return fail(result);
    if (count == kRecords) return true;
    if (count != 0) {
        std::fprintf(stderr, "%s holds %lld records, not %lld: remove it first\n", path.c_str(),
                     static_cast<long long>(count), static_cast<long long>(kRecords));
        return false;
    }
    std::fprintf(stderr, "making %s: %lld records ...\n", path.c_str(),
                 static_cast<long long>(kRecords));
    const auto started = std::chrono::steady_clock::now();
    std::vector<HistoryRow> rows;
    std::vector<HistoryEvent> events;
    std::size_t event_count = 0;
    for (std::int64_t i = 0; i < kRecords; ++i) {
        HistoryRow row;
        make_record(i, row, events);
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

bool open(benchmark::State& state, const std::string& path, HistoryStore& store) {
    const StoreResult opened = store.open(path, HistoryStore::Mode::read);
    if (!opened.ok()) state.SkipWithError(opened.message.c_str());
    return opened.ok();
}

StoreResult read_rows(const HistoryStore& store, const TimeRange& range, std::int64_t& rows) {
    rows = 0;
    return store.read_records(range, [&](const HistoryRow& row) {
        benchmark::DoNotOptimize(row.record);
        ++rows;
        return true;
    });
}

}  // namespace month_store
