#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/line/LineTransport.h"
#include "tools/line/RtuLine.h"

namespace line {

// A spread of durations: min, median and max, kept as a count per tenth of a
// millisecond, so that a run of any length holds only the durations seen.
class Spread {
public:
    void add(std::chrono::microseconds duration);
    std::uint64_t count() const { return count_; }
    // In milliseconds; 0 while empty. The median is the lower middle one.
    double min_ms() const;
    double median_ms() const;
    double max_ms() const;

private:
    std::map<std::int64_t, std::uint64_t> tenths_;
    std::uint64_t count_ = 0;
};

// What came back to one request, kept for each request by its name.
struct RequestTally {
    std::uint64_t count(TallyColumn column) const {
        return counts[static_cast<std::size_t>(column)];
    }
    // Answers whose frame was wrong in any way, or followed by bytes.
    std::uint64_t bad_frames() const;
    std::uint64_t exception_count() const { return count(TallyColumn::exception); }

    std::string name;  // "coils 21", "registers 0-20", "write register 40"
    std::uint64_t sent = 0;
    std::array<std::uint64_t, kTallyColumnCount> counts{};  // each sent one in its column
    std::map<int, std::uint64_t> exceptions;                // by code
    std::uint64_t stale_bytes = 0;  // found on the line before the request or after its answer
    Spread latency;                 // of the answered ones
};

struct RoundTallies {
    std::uint64_t completed = 0;
    std::uint64_t broken = 0;
    Spread duration;  // of the completed rounds
    std::optional<std::chrono::system_clock::time_point> last_completed;
};

// Everything counted so far, copied out at one moment.
struct StatsSnapshot {
    std::vector<RequestTally> requests;  // the poll plan's reads in their order, then writes
    RoundTallies rounds;
};

// Per-request and per-round statistics of one run of the bench host. The
// loop thread records exchanges, the main thread rounds; any thread may take
// a snapshot.
class RequestStats {
public:
    // One row for each read of the driver's poll plan, in its order.
    RequestStats();

    void record(const LineRequest& request, const LineAnswer& answer,
                std::chrono::microseconds latency);
    void record_round(const RoundReport& report, std::chrono::system_clock::time_point ended);
    StatsSnapshot snapshot() const;

private:
    RequestTally& row(const std::string& name);

    mutable std::mutex mutex_;
    StatsSnapshot stats_;
};

}  // namespace line
