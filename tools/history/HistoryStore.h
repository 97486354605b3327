#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/history/HistoryEvent.h"
#include "tools/history/StoreOutcome.h"
#include "tools/history/TierAggregate.h"
#include "vorlan/Vorlan_Data_t.h"

struct sqlite3;
struct sqlite3_stmt;

// The line's figures of the round that made a record.
struct LineFigures {
    int requests = 0;
    int errors = 0;
    double round_ms = 0;

    bool operator==(const LineFigures& other) const {
        return requests == other.requests && errors == other.errors && round_ms == other.round_ms;
    }
};

// One stored record.
struct HistoryRow {
    std::int64_t id = 0;        // in the order of saving
    std::int64_t saved_ms = 0;  // the host's time of the save, UTC, ms since the epoch
    std::int64_t round = 0;
    Vorlan_Data_t record{};  // the bytes exactly as saved
    std::optional<LineFigures> line;
    // A thinned window: the row above is its last record, and this says
    // what the window's records were. None for a record kept as saved.
    std::optional<TierAggregate> aggregate;
    int slave = 0;  // the controller's address; 0: stored before stores kept it

    Resolution resolution() const { return aggregate ? aggregate->resolution : Resolution::raw; }
};

// Save times from `from_ms` up to, not including, `to_ms`; an end left out is
// open. With `slave`, one controller's rows and events (and the store's own
// events, which are no controller's); all when none.
struct TimeRange {
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::optional<int> slave = std::nullopt;
};

// A stored row that cannot be read whole (a damaged file, a row changed by
// hand): readers skip it, go on with the rest, and tell it here.
struct DamagedRow {
    const char* table = "";             // "records", "events"
    std::int64_t id = 0;                // its rowid
    std::optional<std::int64_t> at_ms;  // its time, when that much could be read
    std::string what;                   // "unknown kind 'mains_fialure'"
};

// "events row 12 (2024-03-07T09:05:30.000+08:00): unknown kind 'mains_fialure'".
std::string damage_text(const DamagedRow& row, Zone zone);

// The history in one SQLite file: every record the driver saves, whole, in
// the order saved, and the events derived from them. Write-ahead logging and
// a full sync at every commit: a record is stored whole or not at all, also
// when the process is killed or the disk is full, and a commit that returned
// survives a power cut. Nothing throws; every failure says what and where.
// One thread uses a store at a time; other processes may read it meanwhile.
class HistoryStore {
public:
    enum class Mode {
        write,  // created when missing, brought up to date
        read,   // must exist; never changed
    };

    HistoryStore();
    ~HistoryStore();
    HistoryStore(HistoryStore&&) noexcept;
    HistoryStore& operator=(HistoryStore&&) noexcept;

    StoreResult open(const std::string& path, Mode mode);
    void close();
    bool is_open() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }

    // One record as SaveDeviceHistory handed it over, with the events it
    // showed, in one transaction. Anything but 131 bytes is refused. The
    // record is of controller `slave`, and so are its events.
    StoreResult save(std::int64_t saved_ms, std::int64_t round, const unsigned char* data,
                     std::size_t size, const std::optional<LineFigures>& line = std::nullopt,
                     const std::vector<HistoryEvent>& events = {}, int slave = 0);
    // From begin_group() to end_group(), saves share one transaction, each in
    // a savepoint of its own, so a group is synced once: a save that fails
    // leaves the others, and a group whose commit fails loses them all (the
    // caller, who knows them, names them). Nothing else writes meanwhile.
    StoreResult begin_group();
    StoreResult end_group();
    bool in_group() const { return in_group_; }

    // Events that came without a record (the line's), in one transaction;
    // each of its own controller (HistoryEvent::slave).
    StoreResult save_events(const std::vector<HistoryEvent>& events);

    // From now on every event saved is also queued for a broker, in the same
    // transaction, so that no crash between the two loses one: a message on
    // `topic` with `payload(event)`, in the outbox that OutboundQueue sends.
    using EventPayload = std::function<std::string(const HistoryEvent&)>;
    StoreResult queue_events(std::string topic, EventPayload payload);
    // The same for any sender of the outbox: each event that `wanted` takes
    // (all when none) is queued on `channel`, which that sender alone sends.
    // Each call adds one; an event goes to every one that wants it.
    struct EventOutbox {
        std::string channel;
        std::string topic;  // where the sender takes it (a topic, a URL)
        EventPayload payload;
        std::function<bool(const HistoryEvent&)> wanted;
    };
    StoreResult queue_events(EventOutbox outbox);
    // The broker's channel, which every message queued before channels were has.
    static constexpr const char* kBrokerChannel = "mqtt";

    // Rows from elsewhere (an import), in one transaction; a row whose time,
    // round and bytes are stored already is left out. `added` counts the rest.
    StoreResult add_rows(const std::vector<HistoryRow>& rows, std::size_t& added);
    // The same, with the events each row shows (`events[i]` of `rows[i]`,
    // one list per row), stored with the rows that are added only.
    // `events_added` counts those.
    StoreResult add_rows(const std::vector<HistoryRow>& rows,
                         const std::vector<std::vector<HistoryEvent>>& events, std::size_t& added,
                         std::size_t& events_added);

    // Rows and events of a range in time order; the visitor returns false to
    // stop. The rows are the records kept as saved and the thinned windows
    // (HistoryRow::aggregate), by the time of each one's last record.
    StoreResult read_records(const TimeRange& range,
                             const std::function<bool(const HistoryRow&)>& visit) const;
    StoreResult count_records(const TimeRange& range, std::int64_t& count) const;
    // How many rows of each resolution a range holds (by Resolution).
    StoreResult count_resolutions(const TimeRange& range,
                                  std::array<std::int64_t, 3>& counts) const;
    StoreResult read_events(const TimeRange& range,
                            const std::function<bool(const HistoryEvent&)>& visit) const;
    // The controllers the store holds rows (records, windows) or also events
    // of, in address order (0 among them for what was stored before stores
    // kept the address). What reads rows only asks of rows only, so that a
    // damaged events table leaves it be.
    enum class Holding { rows, rows_and_events };
    StoreResult controllers(std::vector<int>& slaves,
                            Holding holding = Holding::rows_and_events) const;

    // Rows the readers skipped as damaged are told to `notice` and counted.
    using DamageNotice = std::function<void(const DamagedRow&)>;
    void watch_damage(DamageNotice notice) { damage_notice_ = std::move(notice); }
    std::size_t damaged_rows() const { return damaged_rows_; }

    // SQLite's integrity check of the whole file: nothing in `problems` when
    // it found none, otherwise what it says, one line each (at most `limit`).
    StoreResult check_integrity(std::vector<std::string>& problems, int limit = 100) const;

    // Whether the store may have changed since a mark was taken: another
    // connection committed (SQLite's data_version moved), or this object
    // opened another connection or recorded a service. Its own saves of
    // records and events leave the mark as it is, so that a reader of what
    // they never change need not read it again each round.
    struct ChangeMark {
        std::int64_t data_version = 0;
        std::uint64_t own = 0;
        bool operator==(const ChangeMark& other) const {
            return data_version == other.data_version && own == other.own;
        }
    };
    StoreResult change_mark(ChangeMark& mark) const;

private:
    friend class OutboundQueue;  // the broker's queue lives in the same file
    friend class DutyLog;        // and the services and the duty plan
    friend class StoreTiers;     // thins the records it holds

    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    StoreResult connect(Mode mode, bool immutable);
    StoreResult failure(int rc, const std::string& what) const;
    StoreResult execute(const char* sql, const std::string& what);
    StoreResult prepare(const char* sql, Statement& statement) const;
    // What the file holds: whose database, which version, and whether anything.
    struct SchemaState {
        std::int64_t application_id = 0;
        std::int64_t version = 0;
        std::int64_t objects = 0;
        bool empty() const { return application_id == 0 && version == 0 && objects == 0; }
    };
    StoreResult read_schema(SchemaState& state) const;
    StoreResult judge_schema(const SchemaState& state, Mode mode) const;
    StoreResult check_schema(Mode mode);
    StoreResult check_writable();
    // With a record, its controller's events; without, each of its own.
    StoreResult insert_events(const std::vector<HistoryEvent>& events,
                              std::optional<std::int64_t> record_id,
                              std::optional<int> record_slave = std::nullopt);
    // A save's transaction, or its savepoint in a group.
    StoreResult begin_write(const std::string& what);
    StoreResult commit_or_roll_back(StoreResult result, const std::string& what);
    void damaged(DamagedRow row) const;
    // A row of kSelectAggregates into `row`; what is wrong with it, if anything.
    static std::optional<std::string> aggregate_row(sqlite3_stmt* statement, HistoryRow& row);
    std::optional<std::string> record_row(sqlite3_stmt* statement, HistoryRow& row) const;

    sqlite3* db_ = nullptr;
    std::string path_;
    bool writing_ = false;
    bool in_group_ = false;
    Statement insert_record_;
    Statement insert_event_;
    Statement add_row_;
    Statement select_records_;
    Statement count_records_;
    Statement select_events_;
    Statement select_aggregates_;  // none in a store from before the tiers
    Statement count_aggregates_;
    Statement select_controllers_;        // of the rows
    Statement select_event_controllers_;  // of the events
    Statement insert_outbox_;             // with queue_events
    mutable Statement data_version_;      // kept: change_mark is asked each round
    std::uint64_t own_changes_ = 0;       // connections opened, services recorded
    std::vector<EventOutbox> outboxes_;
    DamageNotice damage_notice_;
    mutable std::size_t damaged_rows_ =
        0;  // reading is const; what it met is not the store's state
};
