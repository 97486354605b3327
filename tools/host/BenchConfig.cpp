#include "tools/host/BenchConfig.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <fstream>

bool load_bench_config(const std::string& path, BenchConfig& config, std::string& error) {
    config = BenchConfig{};
    config.path = path;
    if (path.empty()) return true;
    std::ifstream in(path);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &config.document, &errors)) {
        error = path + ": not JSON: " + errors;
        return false;
    }
    if (!config.document.isObject()) {
        error = path + ": the configuration must be a JSON object";
        return false;
    }
    const Json::Value& document = config.document;  // const: reading adds no member
    const Json::Value& bench = document["benchHost"];
    if (bench.isNull()) return true;
    if (!bench.isObject()) {
        error = path + ": benchHost must be an object";
        return false;
    }
    const Json::Value& id = bench["deviceId"];
    if (!id.isNull()) {
        if (!id.isUInt()) {
            error = path + ": benchHost.deviceId must be a whole number";
            return false;
        }
        config.device_id = id.asUInt();
    }
    const Json::Value& interval = bench["intervalSeconds"];
    if (!interval.isNull()) {
        const auto& row = host_rows::kInterval;
        if (!interval.isNumeric() || !row.accepts(interval.asDouble())) {
            error = path + ": benchHost.intervalSeconds must be " + range_text(row);
            return false;
        }
        config.interval_seconds = interval.asDouble();
    }
    return true;
}
