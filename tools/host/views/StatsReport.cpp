/*
 * Renders request and round statistics as fixed-width text for people and as a JSON document for
 * programs. The overloads for several controllers call the single-controller ones and add the
 * slave, while a list of exactly one takes the single form unchanged. Text columns come from
 * count_columns, JSON keys from kTallyColumns itself, so a tally column without a heading gets no
 * count column in the text but still reaches the JSON. The file writers serialise the document and
 * hand it to OutputFile.
 */
#include "tools/host/views/StatsReport.h"

#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <vector>

#include "tools/history/OutputFile.h"

using line::kTallyColumns;
using line::RequestTally;
using line::RoundTallies;
using line::Spread;
using line::StatsSnapshot;
using line::tally_column_row;
using line::TallyColumn;
using line::TallyColumnRow;

namespace {

// "4:2 11:1": exception codes and how often each came; "-" for none.
std::string exception_text(const RequestTally& tally) {
    std::string text;
    for (const auto& [code, count] : tally.exceptions)
        text += (text.empty() ? "" : " ") + std::to_string(code) + ":" + std::to_string(count);
    return text.empty() ? "-" : text;
}

// No samples read "-" rather than zeros, which would look like measured times.
std::string spread_text(const Spread& spread) {
    if (spread.count() == 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", spread.min_ms(), spread.median_ms(),
                  spread.max_ms());
    return text;
}

// No samples give JSON null in place of the object, so a reader must test for null before it looks
// up "min".
Json::Value spread_json(const Spread& spread) {
    if (spread.count() == 0) return Json::Value();
    Json::Value value(Json::objectValue);
    value["min"] = spread.min_ms();
    value["median"] = spread.median_ms();
    value["max"] = spread.max_ms();
    return value;
}

// The cast names one constructor of Json::Value; an integer type that matches none of them exactly
// would make the call ambiguous.
Json::Value count(std::uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); }

// The result and its terminator must fit in 32 bytes, or strftime leaves the array's content
// unspecified. The two formats passed below give 12 and 20 characters. gmtime_r fills the caller's
// own tm, so threads do not share a buffer.
std::string utc_text(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// The table's columns of counts, in their order: the sent ones, each column
// of the line's faults that has a heading, and the stale bytes.
struct CountColumn {
    const char* heading;
    std::function<std::uint64_t(const RequestTally&)> count;
};

// Built once, on the first call. The header and each row walk this same list, which is what keeps
// a figure under its heading.
const std::vector<CountColumn>& count_columns() {
    static const std::vector<CountColumn> columns = [] {
        std::vector<CountColumn> all{{"sent", [](const RequestTally& t) { return t.sent; }}};
        for (const TallyColumnRow& row : kTallyColumns)
            if (row.heading != nullptr)
                all.push_back({row.heading, [column = row.column](const RequestTally& t) {
                                   return t.count(column);
                               }});
        all.push_back({"stale", [](const RequestTally& t) { return t.stale_bytes; }});
        return all;
    }();
    return columns;
}

// At least six characters, more for a longer heading: "crc" gets 6, "answered" gets 8. Header and
// rows must both use this width.
int column_width(const CountColumn& column) {
    return std::max(6, static_cast<int>(std::strlen(column.heading)));
}

}  // namespace

std::string stats_table(const StatsSnapshot& stats) {
    std::string table;
    char cell[64];
    std::snprintf(cell, sizeof cell, "%-22s", "request");
    table += cell;
    for (const CountColumn& column : count_columns()) {
        std::snprintf(cell, sizeof cell, " %*s", column_width(column), column.heading);
        table += cell;
    }
    table += " exception  latency ms (min median max)\n";
    for (const RequestTally& t : stats.requests) {
        // 22 is a minimum, not a limit: a longer name shifts the rest of its row to the right.
        std::snprintf(cell, sizeof cell, "%-22s", t.name.c_str());
        table += cell;
        for (const CountColumn& column : count_columns()) {
            std::snprintf(cell, sizeof cell, " %*llu", column_width(column),
                          static_cast<unsigned long long>(column.count(t)));
            table += cell;
        }
        std::snprintf(cell, sizeof cell, " %-10s %s\n", exception_text(t).c_str(),
                      spread_text(t.latency).c_str());
        table += cell;
    }
    const RoundTallies& r = stats.rounds;
    table += "rounds: " + std::to_string(r.completed) + " completed, " + std::to_string(r.broken) +
             " broken";
    // The time and the last completion are each left out when there is none, so a run without a
    // finished round shows only its two counts.
    if (r.duration.count() > 0)
        table += "; time " + spread_text(r.duration) + " ms (min median max)";
    if (r.last_completed)
        table += "; last completed " + utc_text(*r.last_completed, "%H:%M:%S UTC");
    return table + "\n";
}

Json::Value stats_json(const StatsSnapshot& stats) {
    Json::Value doc(Json::objectValue);
    Json::Value& requests = doc["requests"] = Json::Value(Json::arrayValue);
    for (const RequestTally& t : stats.requests) {
        Json::Value row(Json::objectValue);
        row["request"] = t.name;
        row["sent"] = count(t.sent);
        // The exception column is passed over here because its key holds an object of counts by
        // code below, not a single number.
        for (const TallyColumnRow& column : kTallyColumns)
            if (column.column != TallyColumn::exception)
                row[column.key] = count(t.count(column.column));
        // Exceptions by their code.
        Json::Value& exceptions = row[tally_column_row(TallyColumn::exception).key] =
            Json::Value(Json::objectValue);
        // JSON member names are strings, so the code is spelled in decimal: code 4 seen twice
        // becomes "4": 2.
        for (const auto& [code, n] : t.exceptions) exceptions[std::to_string(code)] = count(n);
        row["staleBytes"] = count(t.stale_bytes);
        row["latencyMs"] = spread_json(t.latency);
        requests.append(row);
    }
    Json::Value& rounds = doc["rounds"] = Json::Value(Json::objectValue);
    rounds["completed"] = count(stats.rounds.completed);
    rounds["broken"] = count(stats.rounds.broken);
    rounds["durationMs"] = spread_json(stats.rounds.duration);
    rounds["lastCompleted"] =
        stats.rounds.last_completed
            ? Json::Value(utc_text(*stats.rounds.last_completed, "%Y-%m-%dT%H:%M:%SZ"))
            : Json::Value();
    return doc;
}

// No controllers give an empty text; the "slave N:" headings appear from two controllers on.
std::string stats_table(const std::vector<SlaveStats>& controllers) {
    if (controllers.size() == 1) return stats_table(controllers.front().stats);
    std::string tables;
    for (const SlaveStats& controller : controllers)
        tables +=
            "slave " + std::to_string(controller.slave) + ":\n" + stats_table(controller.stats);
    return tables;
}

Json::Value stats_json(const std::vector<SlaveStats>& controllers) {
    // The document's shape depends on the count: one controller has "requests" and "rounds" at the
    // top, while none or several have a "controllers" array, empty for none.
    if (controllers.size() == 1) return stats_json(controllers.front().stats);
    Json::Value doc(Json::objectValue);
    Json::Value& list = doc["controllers"] = Json::Value(Json::arrayValue);
    for (const SlaveStats& controller : controllers) {
        Json::Value one = stats_json(controller.stats);
        one["slave"] = controller.slave;
        list.append(std::move(one));
    }
    return doc;
}

std::string stats_json_text(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    // Durations are kept to the tenth of a millisecond.
    builder["precision"] = 1;
    // Makes the precision count digits after the point. As significant digits, a precision of 1
    // would reduce 552.3 to its first digit.
    builder["precisionType"] = "decimal";
    return Json::writeString(builder, document);
}

std::string stats_json_text(const StatsSnapshot& stats) {
    return stats_json_text(stats_json(stats));
}

bool write_stats_file(const StatsSnapshot& stats, const std::string& path, int standard_output,
                      std::string& error) {
    return write_stats_file(stats_json(stats), path, standard_output, error);
}

bool write_stats_file(const Json::Value& document, const std::string& path, int standard_output,
                      std::string& error) {
    OutputFile out;
    StoreResult r = out.create(path, standard_output);
    // Each step runs only if the one before succeeded, so `r` ends up holding the first failure
    // and finish is not called after a failed write. `error` is assigned on failure only.
    if (r.ok()) r = out.write(stats_json_text(document) + '\n');
    if (r.ok()) r = out.finish();
    if (!r.ok()) error = r.message;
    return r.ok();
}
