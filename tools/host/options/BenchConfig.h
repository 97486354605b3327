#pragma once

#include <json/value.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/history/ConfirmDelays.h"
#include "tools/history/DutyPlan.h"
#include "tools/host/options/HostOptionRows.h"

// What one controller of several on the line has of its own: "controllers"
// of the --config file, keyed by slave address.
struct ControllerConfig {
    Json::Value members{Json::objectValue};  // appSetting, thresholdSetting: in place of the file's
    std::optional<unsigned> device_id;       // deviceId
};

// The --config file: a JSON object handed to the driver as it is, and the
// bench host's own member "benchHost" in it.
struct BenchConfig {
    // The file's name for messages, or "configuration" when none was given.
    std::string name() const { return path.empty() ? "configuration" : path; }

    // What the driver of the controller at `slave` is given: the document,
    // with that controller's own members in place of the file's.
    Json::Value document_of(int slave) const;
    // The id given to its Init: its own deviceId, else benchHost.deviceId;
    // with several controllers and neither, its slave address, so that their
    // records differ.
    unsigned device_id_of(int slave, bool several) const;

    std::string path;
    Json::Value document{Json::objectValue};
    unsigned device_id = 1;  // benchHost.deviceId: the id given to Init
    bool device_id_given = false;
    std::map<int, ControllerConfig> controllers;              // by slave address
    double interval_seconds = host_rows::kInterval.fallback;  // benchHost.intervalSeconds
    ConfirmDelays confirm;  // benchHost.confirm: the delays, with the file's overrides
    DutyPlan duty;          // benchHost.service and benchHost.exercise
    // benchHost.remoteWritable: the registers the console and the broker may
    // write (with their --allow-write flags); none unless listed.
    std::vector<int> remote_writable;
    std::vector<std::string> warnings;  // members nobody reads, by their path
};

// The member that gives each of several controllers its own settings.
inline constexpr const char* kControllersMember = "controllers";

// Real configurations are a few hundred bytes, nested three deep.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;
inline constexpr int kMaxConfigNesting = 64;

// Reads `path` into `config` (no path: an empty object). False with `error`
// set when it cannot be read or holds what it must not: more than
// kMaxConfigBytes, deeper nesting than kMaxConfigNesting, anything but one
// JSON object (trailing text and duplicate keys included), or a value the
// driver or the host cannot take.
bool load_bench_config(const std::string& path, BenchConfig& config, std::string& error);
