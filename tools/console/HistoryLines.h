#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/history/HistoryStore.h"

// The body of /api/history: the stored records of a range of save times as
// JSON lines, each the snapshot text the driver gives for its record, read
// from the store through a connection of the request's own. The answer is
// checked and the store opened before it starts; the lines are then written
// as they are read, a piece at a time, so that an answer of any length
// costs the same memory.
struct HistoryQuery {
    int status = 200;
    std::string error;  // the reason, as text, when status is not 200
    TimeRange range;
    bool cut = false;  // more records were in the range than one answer takes
    // The resolutions of its rows, coarsest first ("1 h, 1 min, raw"): a
    // thinned window is its last record's line.
    std::string resolutions = "raw";
    // Of a store of several controllers, whose the lines are: the one asked
    // for, or the first (the console follows the first).
    std::optional<int> slave;
    std::shared_ptr<HistoryStore> store;
};

// `from` and `to` as the command line takes them (2024-03-07T09:05Z, ...),
// none for an open end; `slave` a controller's address; at most `limit` lines.
HistoryQuery open_history(const std::string& store_path, const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::size_t limit,
                          const std::optional<std::string>& slave = std::nullopt);

// Hands the lines of an opened query to `write` in pieces of about
// `piece_size` bytes, at most `limit` lines; false when `write` refuses one
// (the client is gone) or the store fails half way.
bool write_history(const HistoryQuery& query, std::size_t limit, std::size_t piece_size,
                   const std::function<bool(const std::string& piece)>& write);
