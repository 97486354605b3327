#pragma once

#include <json/value.h>

#include <string>

#include "tools/host/HostOptionRows.h"

// The --config file: a JSON object handed to the driver as it is, and the
// bench host's own member "benchHost" in it.
struct BenchConfig {
    // The file's name for messages, or "configuration" when none was given.
    std::string name() const { return path.empty() ? "configuration" : path; }

    std::string path;
    Json::Value document{Json::objectValue};
    unsigned device_id = 1;  // benchHost.deviceId: the id given to Init
    double interval_seconds = host_rows::kInterval.fallback;  // benchHost.intervalSeconds
};

// Reads `path` into `config` (no path: an empty object). False with `error`
// set when it cannot be read or holds what it must not.
bool load_bench_config(const std::string& path, BenchConfig& config, std::string& error);
