#pragma once

#include <cstdint>
#include <iterator>

#include "vorlan/Vorlan_Data_t.h"

// The history store's tables. Step i takes a store from version i to i + 1
// (PRAGMA user_version); a later version appends steps and never edits one,
// so every store can be brought up to date.
namespace store_schema {

// PRAGMA application_id of a history store ("VLHS"): a file with another is
// some other program's database.
inline constexpr std::int32_t kApplicationId = 0x564C4853;

inline constexpr const char* kSteps[] = {
    // 1: records as saved, with room for the line's figures of their round;
    // events beside them.
    R"sql(
CREATE TABLE records (
    id INTEGER PRIMARY KEY,
    saved_ms INTEGER NOT NULL,
    round INTEGER NOT NULL,
    record BLOB NOT NULL CHECK (typeof(record) = 'blob' AND length(record) = 131),
    requests INTEGER,
    errors INTEGER,
    round_ms REAL
);
CREATE INDEX records_by_time ON records (saved_ms);
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    at_ms INTEGER NOT NULL,
    kind TEXT NOT NULL,
    signal TEXT NOT NULL,
    from_value INTEGER,
    to_value INTEGER,
    from_text TEXT,
    to_text TEXT,
    length_ms INTEGER,
    run_counted_s INTEGER,
    energy_counted INTEGER,
    record_id INTEGER REFERENCES records (id)
);
CREATE INDEX events_by_time ON events (at_ms);
)sql",
    // 2: messages waiting for a broker, in the order they were queued. A
    // replaceable one (a state) gives way to a newer one of its topic while
    // it waits; a loss notice stands where dropped messages were and counts them.
    R"sql(
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    queued_ms INTEGER NOT NULL,
    topic TEXT NOT NULL,
    payload BLOB NOT NULL,
    retained INTEGER NOT NULL CHECK (retained IN (0, 1)),
    replaceable INTEGER NOT NULL CHECK (replaceable IN (0, 1)),
    lost INTEGER CHECK (lost IS NULL OR lost > 0)
);
CREATE INDEX outbox_replaceable ON outbox (topic) WHERE replaceable = 1;
)sql",
    // 3: when an event was confirmed, after its change had held for its
    // delay, and whether it was first seen as the line returned (1); NULL
    // for the events stored before.
    R"sql(
ALTER TABLE events ADD COLUMN confirmed_ms INTEGER;
ALTER TABLE events ADD COLUMN after_line_return INTEGER CHECK (after_line_return IS NULL OR after_line_return = 1);
)sql",
    // 4: windows of a minute or an hour whose records were thinned: what the
    // records were (numbers and flags as TierAggregate encodes them) and the
    // window's last record whole, as the records table holds one.
    R"sql(
CREATE TABLE aggregates (
    id INTEGER PRIMARY KEY,
    resolution_ms INTEGER NOT NULL CHECK (resolution_ms IN (60000, 3600000)),
    start_ms INTEGER NOT NULL,
    records INTEGER NOT NULL CHECK (records > 0),
    restarts INTEGER NOT NULL,
    rounds_broken INTEGER NOT NULL,
    numbers BLOB NOT NULL,
    flags BLOB NOT NULL,
    line_records INTEGER NOT NULL,
    requests INTEGER NOT NULL,
    errors INTEGER NOT NULL,
    round_ms_mean REAL NOT NULL,
    round_ms_max REAL NOT NULL,
    saved_ms INTEGER NOT NULL,
    round INTEGER NOT NULL,
    record BLOB NOT NULL CHECK (typeof(record) = 'blob' AND length(record) = 131),
    first_counters BLOB NOT NULL,
    last_requests INTEGER,
    last_errors INTEGER,
    last_round_ms REAL,
    UNIQUE (resolution_ms, start_ms)
);
CREATE INDEX aggregates_by_time ON aggregates (saved_ms);
)sql",
};

inline constexpr int kVersion = static_cast<int>(std::size(kSteps));

// The columns a record is read by, and a window's: its last record in the
// same order as a record's, then what it stands for.
#define VORLAN_RECORD_COLUMNS "id, saved_ms, round, record, requests, errors, round_ms"
#define VORLAN_AGGREGATE_COLUMNS                                                              \
    "id, saved_ms, round, record, last_requests, last_errors, last_round_ms, resolution_ms, " \
    "start_ms, records, restarts, rounds_broken, numbers, flags, line_records, requests, "    \
    "errors, round_ms_mean, round_ms_max, first_counters"

static_assert(sizeof(Vorlan_Data_t) == 131, "the records table checks this length");

}  // namespace store_schema
