#pragma once

#include <cstdint>
#include <vector>

#include "tools/history/HistoryStore.h"
#include "tools/sim/Scenario.h"

// A store made as a host makes one: one cycle of the simulator's default
// scenario, a round a second from 2024-03-07 01:05:00 UTC (09:05:00 in
// China), saved through the history recorder with the events it shows. The
// line's figures: 22 requests and 551 ms a round; rounds 101-103 had 1, 2
// and 1 failed requests; rounds 151 and 152 broke, so their numbers are
// missing. After the cycle the line goes quiet for 15 s (ticks every half
// second: the line is lost after 10 s) and one more round comes.
namespace scenario_store {

inline constexpr std::int64_t kStartMs = 1'709'773'500'000;
inline constexpr std::int64_t kCycleRecords = 231;  // seconds 0-230
inline constexpr std::int64_t kRecords = kCycleRecords + 1;
inline constexpr std::int64_t kLastMs = kStartMs + 246'000;

// Seconds into the cycle of what the tests look for, worked out from the
// scenario's table of phases: the crank and its battery dip.
inline constexpr std::int64_t kCrankFromS = 50;
inline constexpr std::int64_t kCrankToS = 55;

StoreResult fill(HistoryStore& store);

// What the scenario shows now as round `n` (0 the first) of a host that saves
// a round a second from `first_ms`: 22 requests, none failed, 551 ms.
HistoryRow row(const sim::Scenario& scenario, std::int64_t n, std::int64_t first_ms);

// The store's events of a range, in time order.
std::vector<HistoryEvent> events(const HistoryStore& store, const TimeRange& range = {});

}  // namespace scenario_store
