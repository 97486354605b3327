#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Queued messages handed to the client at a time, waiting for the broker's
// acknowledgement; the queue's limit is at least twice this.
inline constexpr std::size_t kInFlightMax = 64;

// Where the broker is: "mqtt://HOST:PORT", or "mqtts://HOST:PORT" for TLS.
struct BrokerAddress {
    std::string host;  // a name, an IPv4 address or an IPv6 address (written in brackets)
    int port = 1883;
    bool tls = false;
};

// The broker's user and password. They come from a file or the environment,
// never from a command line, and are never written to a log or an error.
struct MqttCredentials {
    std::string user;
    std::string password;
};

struct MqttSettings {
    BrokerAddress broker;
    // TLS: the CA certificates that sign the broker's (PEM); empty for the
    // system's trust store. The broker's name is always checked.
    std::string ca_file;
    std::optional<MqttCredentials> credentials;

    unsigned device_id = 1;
    std::string prefix;  // of every topic; empty: "vorlan/<device id>"
    // The controllers' slave addresses in the line's turn order. Several:
    // each has its own topics under P/slave<N> and its own device, P itself
    // stays the host's (see TopicLayout.h); none or one: everything under P.
    std::vector<int> slaves;
    // Every state topic again, changed or not, this often (the round's time).
    std::chrono::minutes refresh{10};
    unsigned statistics_every = 60;  // rounds; 0: never
    bool discovery = false;          // Home Assistant's configuration messages
    std::string discovery_prefix = "homeassistant";
    // Told to Home Assistant with discovery: the program's version, the live
    // console's page (empty: none), and how long the genset's values stand
    // without a new message (0: for ever). With an expiry, every state topic
    // goes again well within it, changed or not.
    std::string sw_version;
    std::string configuration_url;
    std::chrono::seconds expire_after{0};
    bool allow_write = false;  // subscribe to the write topic at all
    // The duties planned: their entities are announced with discovery.
    bool service = false;
    bool exercise = false;

    // The history store that holds the queue of messages for the broker, and
    // how many it may hold (past that the oldest waiting are dropped, counted).
    std::string store_path;
    std::size_t queue_limit = 10'000;

    std::chrono::milliseconds reconnect_min{1000};    // doubled at each failure...
    std::chrono::milliseconds reconnect_max{60'000};  // ...up to this
    std::chrono::seconds keepalive{30};
    // At the end, how long queued messages may take to reach a connected
    // broker (or one still being reached for the first time).
    std::chrono::milliseconds stop_grace{2000};
    std::string client_id;  // empty: "vorlan-<device id>-<pid>"

    std::string topic_prefix() const;
    bool several() const { return slaves.size() > 1; }
};

// `url` as a broker address; the default ports are 1883 and 8883. A URL that
// carries a user or password is refused. Errors never repeat the URL, which
// might hold a secret.
bool parse_broker_url(const std::string& url, BrokerAddress& out, std::string& error);

// A file of two lines: the user name, then the password (a final newline,
// or CR LF, is not part of either).
bool read_credentials_file(const std::string& path, MqttCredentials& out, std::string& error);

// VORLAN_MQTT_USER and VORLAN_MQTT_PASSWORD; none when neither is set.
inline constexpr char kUserVariable[] = "VORLAN_MQTT_USER";
inline constexpr char kPasswordVariable[] = "VORLAN_MQTT_PASSWORD";
bool credentials_from_environment(std::optional<MqttCredentials>& out, std::string& error);

// The settings as a whole: a prefix that is a topic of plain segments, limits
// that make sense. The first fault, in words.
bool check_settings(const MqttSettings& settings, std::string& error);
