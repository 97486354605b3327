#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "tools/line/RequestStats.h"

// The statistics as the engineer reads them: a table, one row a request,
// then the rounds.
//
//   request      sent answered timeout crc slave function length extra line stale exception latency
//   ms (min median max) coils 0-7      10       10       0   0     0        0      0     0    0 0
//   -          9.4 9.6 12.1
//   ...
//   rounds: 10 completed, 0 broken; time 552.3 553.0 560.1 ms (min median max); last 21:50:01
std::string stats_table(const line::StatsSnapshot& stats);

// The same as a JSON document.
Json::Value stats_json(const line::StatsSnapshot& stats);

// The figures of each of several controllers on one line.
struct SlaveStats {
    int slave = 0;
    line::StatsSnapshot stats;
};

// One table each, headed "slave N:"; one controller alone: its table as above.
std::string stats_table(const std::vector<SlaveStats>& controllers);

// {"controllers": [{"slave": 1, "requests": ..., "rounds": ...}, ...]}; one
// controller alone: its document as above.
Json::Value stats_json(const std::vector<SlaveStats>& controllers);

// The JSON document as the statistics file holds it, without the final newline.
std::string stats_json_text(const line::StatsSnapshot& stats);
std::string stats_json_text(const Json::Value& document);

// Writes the JSON document to `path` as OutputFile writes a path ("-" is
// `standard_output`; a regular file appears whole, a device or FIFO is
// written through). False with the reason in `error`.
bool write_stats_file(const line::StatsSnapshot& stats, const std::string& path,
                      int standard_output, std::string& error);
bool write_stats_file(const Json::Value& document, const std::string& path, int standard_output,
                      std::string& error);
