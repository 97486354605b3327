#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutputFile.h"
#include "tools/history/TimeText.h"

struct ReportOptions {
    TimeRange range;
    Zone zone = Zone::local;  // of the times the page shows
    // Buckets the range is cut into; each gives at most two points per series.
    std::size_t max_buckets = 4096;
    // Events kept in the page per bucket of the range (cut as the charts
    // are); the rest are counted and left to `history events`.
    std::size_t events_per_bucket = 8;
    std::string title = "Genset history";
    std::int64_t generated_ms = 0;  // when it was made (UTC ms), for its heading
    // The daily summary counts time in a state only over gaps up to this.
    std::int64_t run_gap_ms = 10'000;
};

struct ReportSummary {
    std::size_t records = 0;
    std::size_t events = 0;
    std::size_t points = 0;      // per series
    std::int64_t bucket_ms = 0;  // 0: every record a point of its own
    // Events beyond events_per_bucket, counted and not in the page.
    std::size_t events_left_out = 0;
};

// One HTML page with everything inline (the charting library, its scripts,
// styles and data), so it opens from a file with no network: the range's
// records as time-aligned plots that zoom together, the alarms' set periods,
// the line's figures, the events and the summary of each local day. Written to `out`; the caller
// finishes it.
StoreResult write_report(const HistoryStore& store, const ReportOptions& options, OutputFile& out,
                         ReportSummary* summary = nullptr, const ExportProgress& progress = {});
