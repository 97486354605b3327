#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/OptionRow.h"
#include "tools/history/HistoryEvent.h"

// Where `poll` and `simulate` post each event (--notify) and which.
struct HostNotifyOptions {
    std::string url;      // empty: none
    std::string kinds;    // comma-separated kind names; empty: every kind
    std::string ca_file;  // https: the CAs that sign the receiver's; empty: the system's
    double retry_max_seconds = 60;
    int queue_limit = 10'000;
};

// A receiver's address as the HTTP client takes it.
struct NotifyTarget {
    std::string origin;  // "http://127.0.0.1:8080", "https://example.org"
    std::string path;    // "/hook?site=3"; "/" when the URL has none
};

// http://HOST[:PORT][/PATH] or https://…: the target, or nothing with `error` said.
std::optional<NotifyTarget> parse_notify_url(const std::string& url, std::string& error);
// The kinds of a --notify-kinds list ("mains_failure,register_write"), or
// nothing with `error` naming the first it does not know.
std::optional<std::vector<EventKind>> parse_notify_kinds(const std::string& list,
                                                         std::string& error);

namespace notify_rows {

std::string url_problem(const std::string& url);
std::string kinds_problem(const std::string& list);

inline constexpr TextRow kUrl{
    "notify", "URL",
    "POST every event as JSON to URL (http://HOST[:PORT][/PATH], https:// for TLS), queued in "
    "--history and retried while the receiver is away, each with an id to drop copies by",
    url_problem};
inline constexpr TextRow kKinds{"notify-kinds", "LIST",
                                "with --notify: only events of these kinds, comma-separated "
                                "(mains_failure,register_write,...; default: every kind)",
                                kinds_problem};
inline constexpr TextRow kCaFile{
    "notify-ca-file", "FILE",
    "with https://: the CA certificates (PEM) that sign the receiver's (default: the system's)"};
inline constexpr NumberRow<double> kRetryMax{
    "notify-retry-max",
    "SECONDS",
    60.0,
    1.0,
    3600.0,
    "the longest wait between attempts to reach the receiver (from 1 s, doubling)"};
inline constexpr NumberRow<int> kQueueLimit{
    "notify-queue-limit",
    "N",
    10000,
    128,
    10000000,
    "events kept for the receiver while it is away; past N the oldest go, counted"};

}  // namespace notify_rows
