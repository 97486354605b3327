#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/history/HistoryStore.h"

// A month of one-second records in one store, made on a benchmark's first
// run and kept for the next: what the history benchmarks measure against.
namespace month_store {

inline constexpr std::int64_t kDays = 30;
inline constexpr std::int64_t kRecordsPerDay = 86'400;
inline constexpr std::int64_t kRecords = kDays * kRecordsPerDay;
inline constexpr std::int64_t kDayMs = kRecordsPerDay * 1000;
// 2024-03-01 00:00:00 UTC; each save lands 137 ms into its second.
inline constexpr std::int64_t kMonthStart = 1'709'251'200'000;
inline constexpr std::int64_t kFirstSave = kMonthStart + 137;
// The middle day of the month.
inline constexpr TimeRange kMiddleDay{kMonthStart + 15 * kDayMs, kMonthStart + 16 * kDayMs};

// Takes "--store=PATH" out of the arguments into `store`; returns the rest.
std::vector<char*> take_store_option(int argc, char** argv, std::string& store);

// Record `i` (0 the first) of the month, and the events it shows.
using MakeRecord =
    std::function<void(std::int64_t i, HistoryRow& row, std::vector<HistoryEvent>& events)>;

// Makes the store at `path` from `make`, 20,000 records a transaction,
// unless it holds the month already. False, and why on stderr, when it cannot.
bool make(const std::string& path, const MakeRecord& make_record);

// Opens the store for reading; a failure skips the benchmark with its message.
bool open(benchmark::State& state, const std::string& path, HistoryStore& store);

// Reads every row of `range` and counts them: what a benchmark adds to reading.
StoreResult read_rows(const HistoryStore& store, const TimeRange& range, std::int64_t& rows);

}  // namespace month_store
