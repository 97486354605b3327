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
    // 4: the genset's duties. Each service recorded, with the running-time
    // counter (s) then, which the countdown runs from; the plan the host
    // last ran with, so that a reader of the store alone can tell it; and
    // the columns of the exercise and service events.
    R"sql(
CREATE TABLE services (
    id INTEGER PRIMARY KEY,
    at_ms INTEGER NOT NULL,
    counter_s INTEGER NOT NULL,
    note TEXT NOT NULL
);
CREATE TABLE duty_plan (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    set_ms INTEGER NOT NULL,
    plan TEXT NOT NULL
);
ALTER TABLE events ADD COLUMN load_mean_kw REAL;
ALTER TABLE events ADD COLUMN load_peak_kw REAL;
ALTER TABLE events ADD COLUMN reached_normal INTEGER CHECK (reached_normal IS NULL OR reached_normal IN (0, 1));
ALTER TABLE events ADD COLUMN service_left_s INTEGER;
ALTER TABLE events ADD COLUMN service_days_left INTEGER;
ALTER TABLE events ADD COLUMN counter_s INTEGER;
ALTER TABLE events ADD COLUMN note TEXT;
)sql",
    // 5: a register write's facts, on its event: where it came from, the
    // first register, the values as decimal text joined by commas, and what
    // became of it; NULL for every other event.
    R"sql(
ALTER TABLE events ADD COLUMN write_source TEXT;
ALTER TABLE events ADD COLUMN write_register INTEGER;
ALTER TABLE events ADD COLUMN write_values TEXT;
ALTER TABLE events ADD COLUMN write_outcome TEXT;
ALTER TABLE events ADD COLUMN write_detail TEXT;
)sql",
    // 6: the outbox serves more than the broker: each message belongs to
    // one channel, which one sender sends; what was queued before is the broker's.
    R"sql(
ALTER TABLE outbox ADD COLUMN channel TEXT NOT NULL DEFAULT 'mqtt';
CREATE INDEX outbox_by_channel ON outbox (channel, id);
)sql",
    // 7: windows of a minute or an hour whose records were thinned: what the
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
    // 8: the controller (its slave address) of each record, window and
    // event, now that one line may have several. What was stored before
    // belongs to 0: the one controller the host then recorded, its address
    // not kept. The store's own events (a thinning, saves lost) belong to
    // none (NULL). A window is one controller's: the table is made again,
    // as a unique key cannot be changed in place. Records are read by time
    // (a controller's among them): an index by controller would cost every
    // save half as many bytes again on flash.
    R"sql(
ALTER TABLE records ADD COLUMN slave INTEGER NOT NULL DEFAULT 0;
ALTER TABLE events ADD COLUMN slave INTEGER DEFAULT 0;
UPDATE events SET slave = NULL WHERE kind IN ('history_thinned', 'records_lost');
CREATE TABLE aggregates_by_slave (
    id INTEGER PRIMARY KEY,
    slave INTEGER NOT NULL DEFAULT 0,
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
    UNIQUE (slave, resolution_ms, start_ms)
);
INSERT INTO aggregates_by_slave (id, resolution_ms, start_ms, records, restarts, rounds_broken,
    numbers, flags, line_records, requests, errors, round_ms_mean, round_ms_max, saved_ms, round,
    record, first_counters, last_requests, last_errors, last_round_ms)
SELECT id, resolution_ms, start_ms, records, restarts, rounds_broken, numbers, flags,
    line_records, requests, errors, round_ms_mean, round_ms_max, saved_ms, round, record,
    first_counters, last_requests, last_errors, last_round_ms FROM aggregates;
DROP TABLE aggregates;
ALTER TABLE aggregates_by_slave RENAME TO aggregates;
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
