#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/history/EventDetector.h"
#include "tools/history/HistoryStore.h"

// The exchange format of the history: one file per record, its 131 bytes
// exactly, named by the local time of its save with the zone's offset and by
// its round: 20240307-090502.123+0800-000004.rec. The names sort in the order
// of saving, and the offset makes the time exact across zones and clock
// changes. Names without an offset (20240307-090502.123-000004.rec, as the
// bench host's history directory writes them) are read in the local zone.

struct RecName {
    std::int64_t saved_ms = 0;
    std::int64_t round = 0;
};

std::string rec_file_name(std::int64_t saved_ms, std::int64_t round);
std::optional<RecName> parse_rec_file_name(std::string_view name);

// Files done so far, of how many (0 when not known ahead).
using ExchangeProgress = std::function<void(std::size_t done, std::size_t total)>;

// Writes the records of `range` into `dir` (created when missing), each file
// whole: written, synced, closed, checked and renamed into place, then the
// directory synced. On a failure the files written stay, whole, and no part
// file is left.
StoreResult export_rec_files(const HistoryStore& store, const TimeRange& range,
                             const std::string& dir, std::size_t& written,
                             const ExchangeProgress& progress = {});

// Reads one record file: a regular file of exactly one record, its size
// checked before anything is read, so that a pipe, a device or a directory is
// refused without blocking or reading without end. Nothing when it was read;
// otherwise why not ("not a regular file", "130 bytes, a record has 131").
std::optional<std::string> read_record_file(const std::string& path, Vorlan_Data_t& record);

struct ImportReport {
    std::size_t added = 0;
    std::size_t already_stored = 0;  // the same time, round and bytes
    std::size_t skipped = 0;         // each named through the skip callback
    std::size_t events = 0;          // derived and stored with the records added
};

// Adds the .rec files of `dir` to the store in the order of their names'
// times. What is no record file (another name, not a regular file, not 131
// bytes) is skipped and named; records stored already are left out, so an
// import that stopped can be run again.
//
// The events are derived as a host derives them while it runs (the same
// EventDetector, with `detection`), from the records in that order, and
// stored with the records added. A round number that does not grow starts a
// new run, as a host's rounds count from 1 again: its first record is a
// baseline again. Lengths are measured on the save times, the only clock a
// file keeps; the line's loss is dated a timeout after the last record before
// a gap, as a host that was not told in time dates it.
using SkipNotice = std::function<void(const std::string& path, const std::string& why)>;
StoreResult import_rec_files(HistoryStore& store, const std::string& dir, ImportReport& report,
                             const SkipNotice& skipped, const ExchangeProgress& progress = {},
                             EventDetector::Options detection = {});
