#pragma once

#include <json/value.h>

#include <string>

#include "tools/report/ReportWriter.h"

// A report written from a store into a file, as the report command writes
// one, and what the page holds read back.
struct ReportFile {
    std::string path;
    std::string html;
    Json::Value data;  // the page's #report-data
    ReportSummary summary;
};

bool write_report_file(const HistoryStore& store, const ReportOptions& options,
                       const std::string& path, ReportFile& report, std::string& error);
// A report file written elsewhere (by the report command), read back.
bool read_report_file(const std::string& path, ReportFile& report, std::string& error);

// The chart column of the series with this label in the panel with this id;
// null when there is none.
const Json::Value& report_column(const ReportFile& report, const std::string& panel,
                                 const std::string& label);
