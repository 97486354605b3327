#include "tools/host/StatsReport.h"

#include <json/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace {

// "4:2 11:1": exception codes and how often each came; "-" for none.
std::string exception_text(const RequestTally& tally) {
    std::string text;
    for (const auto& [code, count] : tally.exceptions)
        text += (text.empty() ? "" : " ") + std::to_string(code) + ":" + std::to_string(count);
    return text.empty() ? "-" : text;
}

std::string spread_text(const Spread& spread) {
    if (spread.count() == 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", spread.min_ms(), spread.median_ms(),
                  spread.max_ms());
    return text;
}

Json::Value spread_json(const Spread& spread) {
    if (spread.count() == 0) return Json::Value();
    Json::Value value(Json::objectValue);
    value["min"] = spread.min_ms();
    value["median"] = spread.median_ms();
    value["max"] = spread.max_ms();
    return value;
}

Json::Value count(std::uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); }

std::string utc_text(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

std::string stats_table(const StatsSnapshot& stats) {
    std::string table;
    char line[256];
    std::snprintf(line, sizeof line, "%-22s %6s %8s %7s %4s %5s %8s %6s %-9s %6s  %s\n", "request",
                  "sent", "answered", "timeout", "crc", "slave", "function", "length", "exception",
                  "stale", "latency ms (min median max)");
    table += line;
    for (const RequestTally& t : stats.requests) {
        std::snprintf(
            line, sizeof line, "%-22s %6llu %8llu %7llu %4llu %5llu %8llu %6llu %-9s %6llu  %s\n",
            t.name.c_str(), static_cast<unsigned long long>(t.sent),
            static_cast<unsigned long long>(t.answered),
            static_cast<unsigned long long>(t.timeouts), static_cast<unsigned long long>(t.bad_crc),
            static_cast<unsigned long long>(t.wrong_slave),
            static_cast<unsigned long long>(t.wrong_function),
            static_cast<unsigned long long>(t.wrong_length), exception_text(t).c_str(),
            static_cast<unsigned long long>(t.stale_bytes), spread_text(t.latency).c_str());
        table += line;
    }
    const RoundTallies& r = stats.rounds;
    table += "rounds: " + std::to_string(r.completed) + " completed, " + std::to_string(r.broken) +
             " broken";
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
        row["answered"] = count(t.answered);
        row["timeouts"] = count(t.timeouts);
        row["badCrc"] = count(t.bad_crc);
        row["wrongSlave"] = count(t.wrong_slave);
        row["wrongFunction"] = count(t.wrong_function);
        row["wrongLength"] = count(t.wrong_length);
        Json::Value& exceptions = row["exceptions"] = Json::Value(Json::objectValue);
        for (const auto& [code, n] : t.exceptions) exceptions[std::to_string(code)] = count(n);
        row["lineErrors"] = count(t.line_errors);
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

std::string stats_json_text(const StatsSnapshot& stats) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    // Durations are kept to the tenth of a millisecond.
    builder["precision"] = 1;
    builder["precisionType"] = "decimal";
    return Json::writeString(builder, stats_json(stats));
}

bool write_stats_file(const StatsSnapshot& stats, const std::string& path, std::string& error) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << stats_json_text(stats) << '\n';
        out.flush();
        if (!out) {
            error = temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
