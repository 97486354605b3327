#pragma once

#include <json/value.h>

#include <string>

#include "tools/report/ChartData.h"

// The panels of the plot table as a page draws them, each series naming the
// column of chart data it draws:
//   [{"id", "title", "kind": "lines"|"steps"|"lanes"|"counts", "series": [{"label",
//     "unit", "axis": "left"|"right", "color", "dash", "scale", "column"}], ...}]
// A step series has "texts" (its register's values in the data, with their
// snapshot texts); the lanes are the alarms set at some time, the others are
// named in "clear"; "alarm_texts" holds the snapshot's texts for clear and set.
Json::Value chart_panels(const ChartData& data);

// "x":[times, ms],"columns":[[values] or null for a column no panel draws]
void append_chart_arrays(const ChartData& data, std::string& out);
