#pragma once

#include "tools/common/OptionRow.h"

// The bench host's own options; the line's rows are in
// tools/common/LineOptionRows.h and the simulator's in tools/sim/SimOptionRows.h.
namespace host_rows {

inline constexpr TextRow kPlugin{"plugin", "PATH",
                                 "driver plug-in (default: vorlan.so beside this program)"};
inline constexpr TextRow kConfig{"config", "FILE", "JSON configuration (see README)"};
inline constexpr TextRow kHistory{"history", "DIR", "write every saved record into DIR"};
inline constexpr TextRow kSim{"sim", "PATH",
                              "the simulator (default: vorlan-sim beside this program)"};
inline constexpr FlagRow kVerbose{"verbose", "show host calls and threshold reports"};
inline constexpr FlagRow kTrace{
    "trace", "show every frame on the line: time, silence before it, direction, bytes, verdict"};
inline constexpr FlagRow kCompact{
    "compact",
    "one line a round (state, voltages, battery) instead of the progress line and the plug-in's "
    "console lines, and the full table for the last round only"};
inline constexpr FlagRow kJson{
    "json", "write each completed round's snapshot text to stdout, one line per round"};
inline constexpr FlagRow kReconnect{
    "reconnect",
    "when the device goes away, reopen it (after 0.5 s, doubling to 10 s) rather than exit"};
inline constexpr NumberRow<int> kRounds{"rounds",      "N", 0, 1, 1000000000, "stop after N rounds",
                                        "until SIGINT"};
inline constexpr TextRow kStats{
    "stats", "FILE", "write the per-request statistics to FILE as JSON, at the end and as they go"};
inline constexpr NumberRow<int> kStatsEvery{
    "stats-every", "N", 10, 1, 1000000000, "rewrite the --stats file every N rounds"};
inline constexpr NumberRow<double> kInterval{
    "interval", "SECONDS", 1.0, 0.0, 86400.0, "pause between rounds, fractions allowed"};

}  // namespace host_rows
