#pragma once

#include <chrono>
#include <string>

struct MqttSettings;

// What `poll` and `simulate` are told about the broker. The user and
// password are never among them: they come from a file or the environment.
struct HostMqttOptions {
    std::string url;  // empty: no broker
    std::string ca_file;
    std::string credentials_file;  // empty: the environment, if it has them
    std::string prefix;            // empty: "vorlan/<device id>"
    int refresh_minutes = 10;
    int statistics_every = 60;
    bool discovery = false;
    bool allow_write = false;
    int queue_limit = 10'000;
    double retry_max_seconds = 60;
    // Not options of their own: the session fills them in from the rounds'
    // pace, --line-lost and --http, for what discovery tells.
    std::chrono::seconds expire_after{0};
    std::string console_url;  // empty: none
};

// The publisher's settings from the options, the device id and the history
// store; false with the first fault in `error` (which never shows a secret).
bool mqtt_settings_of(const HostMqttOptions& options, unsigned device_id,
                      const std::string& store_path, MqttSettings& settings, std::string& error);
