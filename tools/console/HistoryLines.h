#pragma once

#include <cstddef>
#include <string>

// The body of /api/history: the stored records of a range of save times as
// JSON lines, each the snapshot text the driver gives for its record, read
// from the store through a connection of the request's own.
struct HistoryAnswer {
    int status = 200;
    std::string body;  // the lines, or the error as text
    bool cut = false;  // more records were in the range than one answer takes
};

// `from` and `to` as the command line takes them (2024-03-07T09:05Z, ...),
// empty for an open end; at most `limit` lines.
HistoryAnswer history_lines(const std::string& store_path, const std::string& from,
                            const std::string& to, std::size_t limit);
