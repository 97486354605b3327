#pragma once

#include <cstdint>
#include <string>

#include "tools/history/HistoryEvent.h"

// An event as queued: the history's JSON of it (time in the local zone with
// its offset), and "at_ms", the same time in milliseconds since the epoch.
std::string event_payload(const HistoryEvent& event);
// With several controllers: the same with "slave", the controller's address
// (but for the store's own events, which are no controller's).
std::string controller_event_payload(const HistoryEvent& event);

// A queued event as it goes out: its number in the queue, "seq", first. The
// numbers rise and are never given twice, also across restarts, so that a
// consumer can drop the copy of a message that a lost acknowledgement made
// the publisher send again.
std::string numbered(std::int64_t seq, const std::string& event_object);

// In place of messages dropped from a full queue:
// {"seq":…,"time":…,"at_ms":…,"kind":"messages_dropped","lost":N}.
std::string loss_notice(std::int64_t seq, std::int64_t at_ms, std::int64_t lost);
