#pragma once

#include <chrono>
#include <cstddef>

// What one console takes on at most, whoever comes: the figures the server
// is built with, the tests hold it to and tools/host/README.md states.
namespace console_bounds {

// Requests in flight: served by the workers or waiting for one.
inline constexpr std::size_t kWorkers = 8;
inline constexpr std::size_t kInFlight = 64;
// Beyond them a connection is answered 503 with Retry-After by workers of
// their own, so that a refusal never waits behind a request being served.
inline constexpr std::size_t kRefusers = 2;
inline constexpr std::size_t kRefusalsQueued = 256;
inline constexpr int kRetryAfterSeconds = 1;
// Connections the kernel holds for the console while all of the above are
// taken (the kernel caps it at net.core.somaxconn).
inline constexpr int kBacklog = 512;

// A request is read whole (line, headers and body) within kRequestDeadline,
// however slowly its bytes come; each read and each write waits at most
// kIoTimeout. A connection to be refused is given kRefusalDeadline.
inline constexpr std::chrono::seconds kRequestDeadline{10};
inline constexpr std::chrono::seconds kRefusalDeadline{1};
inline constexpr std::chrono::seconds kIoTimeout{5};

// A write's form is small; a history answer is cut at a day of one-second records.
inline constexpr std::size_t kMaxBody = 4096;
inline constexpr std::size_t kMaxHistoryLines = 86400;

static_assert(kWorkers < kInFlight, "requests wait for a worker before they are refused");
static_assert(kRefusalDeadline < kRequestDeadline && kIoTimeout < kRequestDeadline);

}  // namespace console_bounds
