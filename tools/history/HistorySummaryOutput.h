#pragma once

#include <string>
#include <vector>

#include "tools/history/HistorySummary.h"
#include "tools/history/OutputFile.h"

// The periods of a summary as a table for a person, as CSV or as JSON lines:
// one row or line per period, the units in the headers, the numbers spelled
// as the exports spell them. The alarms go below the table for a person, in
// a column pair per flag that was set (CSV) or in an object (JSON).

enum class SummaryFormat { text, csv, jsonl };

// The period table as texts: the header (the period, then each column with
// its unit) and one row per period; the alarms per flag are not in it.
struct SummaryTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};
SummaryTable summary_table(HistorySummary& summary);

StoreResult write_summary(HistorySummary& summary, SummaryFormat format, bool bom, OutputFile& out);
