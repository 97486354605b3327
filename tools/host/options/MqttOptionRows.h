/*
 * Describes the options that fill HostMqttOptions, from which mqtt_settings_of builds the
 * publisher's settings. The numeric fallbacks are repeated there as member initialisers and have
 * to stay equal to these.
 */
#pragma once

#include "tools/common/OptionRow.h"

// The bench host's options for publishing to an MQTT broker.
namespace mqtt_rows {

inline constexpr TextRow kUrl{
    "mqtt", "URL",
    "publish each round, its events and states to the broker at URL (mqtt://HOST[:PORT], "
    "mqtts://HOST[:PORT] for TLS); needs --history, which holds what waits for the broker"};
inline constexpr TextRow kCaFile{
    "mqtt-ca-file", "FILE",
    "with mqtts://: the CA certificates (PEM) that sign the broker's (default: the system's)"};
// Takes the name of a file, not the secret itself, since a command line can be read in the process
// list.
inline constexpr TextRow kCredentials{
    "mqtt-credentials", "FILE",
    "the broker's user name (first line) and password (second line); without it "
    "VORLAN_MQTT_USER and VORLAN_MQTT_PASSWORD, if set"};
inline constexpr TextRow kPrefix{"mqtt-prefix", "TOPIC",
                                 "the prefix of every topic (default: vorlan/<device id>)"};
inline constexpr NumberRow<int> kRefresh{
    "mqtt-refresh",
    "MIN",
    10,
    1,
    1440,
    "publish every value, flag and state again every MIN minutes, changed or not"};
// At one round a second the fallback publishes about once a minute. Zero is within the range and
// turns it off.
inline constexpr NumberRow<int> kStatisticsEvery{
    "mqtt-stats-every",
    "N",
    60,
    0,
    1000000000,
    "publish the per-request statistics every N rounds (0: never)"};
inline constexpr FlagRow kDiscovery{
    "mqtt-discovery", "announce the genset to Home Assistant (discovery configuration messages)"};
inline constexpr FlagRow kAllowWrite{
    "mqtt-allow-write",
    "carry out register writes sent to <prefix>/write, with the checks of the write command"};
inline constexpr NumberRow<int> kQueueLimit{
    "mqtt-queue-limit",
    "N",
    10000,
    128,
    10000000,
    "messages kept for the broker while it is away; past N the oldest go, counted"};
// With the fallback the waits run 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 would pass the
// limit.
inline constexpr NumberRow<double> kRetryMax{
    "mqtt-retry-max",
    "SECONDS",
    60.0,
    1.0,
    3600.0,
    "the longest wait between attempts to reach the broker (from 1 s, doubling)"};

}  // namespace mqtt_rows
