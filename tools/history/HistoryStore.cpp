#include "tools/history/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

#include "tools/history/InUse.h"
#include "tools/history/OutputFile.h"
#include "tools/history/StoreSchema.h"

namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

StoreOutcome outcome_of_sqlite(int rc, int system_errno) {
    switch (rc & 0xff) {
        case SQLITE_FULL:
            return StoreOutcome::no_space;
        case SQLITE_READONLY:
            return StoreOutcome::read_only;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return StoreOutcome::permission;
        case SQLITE_NOTADB:
            return StoreOutcome::not_a_store;
        case SQLITE_CORRUPT:
            return StoreOutcome::corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreOutcome::busy;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: {
            const StoreOutcome outcome = outcome_of_errno(system_errno);
            return outcome == StoreOutcome::ok ? StoreOutcome::io_error : outcome;
        }
        default:
            return StoreOutcome::io_error;
    }
}

std::filesystem::path directory_of(const std::string& path) {
    const std::filesystem::path file(path);
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

const char* kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

bool present(const std::filesystem::path& path) { return ::access(path.c_str(), F_OK) == 0; }

// Why a file that SQLite could not write (or create) cannot be written: the
// file system, or the permissions of the file or of its directory, where the
// log beside it goes.
StoreOutcome why_not_writable(const std::string& path) {
    for (const std::filesystem::path& p : {std::filesystem::path(path), directory_of(path)}) {
        if (::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
            return outcome_of_errno(errno);
    }
    return StoreOutcome::read_only;
}

// The store as an SQLite URI that says nobody changes the file: how a store
// on a read-only medium, with no shared-memory file beside it and no way to
// make one, is read.
std::string immutable_uri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    // An empty authority before an absolute path, so that "//x" stays a path.
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += c;
            continue;
        }
        uri += '%';
        uri += kHex[byte >> 4];
        uri += kHex[byte & 0xF];
    }
    return uri + "?immutable=1";
}

void bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::int64_t>& value) {
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

void bind_optional_real(sqlite3_stmt* statement, int index, const std::optional<double>& value) {
    if (value)
        sqlite3_bind_double(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

std::optional<std::int64_t> column_optional(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

void bind_string(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A write's values back from their stored text; false for anything
// values_text() does not make.
bool values_of(const std::string& text, std::vector<std::uint16_t>& values) {
    values.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        if (end == at || end - at > 5) return false;
        unsigned value = 0;
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        if (value > 0xFFFF || (text[at] == '0' && end - at > 1)) return false;
        values.push_back(static_cast<std::uint16_t>(value));
        at = end + 1;
    }
    return !values.empty();
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// The range's times as ?1 and ?2, its controller (NULL: all) as ?`slave_index`.
void bind_range(sqlite3_stmt* statement, const TimeRange& range, int slave_index) {
    sqlite3_bind_int64(statement, 1,
                       range.from_ms.value_or(std::numeric_limits<std::int64_t>::min()));
    sqlite3_bind_int64(statement, 2,
                       range.to_ms.value_or(std::numeric_limits<std::int64_t>::max()));
    if (range.slave)
        sqlite3_bind_int(statement, slave_index, *range.slave);
    else
        sqlite3_bind_null(statement, slave_index);
}

constexpr char kInsertRecord[] =
    "INSERT INTO records (saved_ms, round, record, requests, errors, round_ms, slave) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr char kAddRow[] =
    "INSERT INTO records (saved_ms, round, record, requests, errors, round_ms, slave) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE NOT EXISTS "
    "(SELECT 1 FROM records WHERE saved_ms = ?1 AND round = ?2 AND record = ?3 AND slave = ?7)";
constexpr char kInsertEvent[] =
    "INSERT INTO events (at_ms, kind, signal, from_value, to_value, from_text, to_text, "
    "length_ms, run_counted_s, energy_counted, record_id, confirmed_ms, after_line_return, "
    "load_mean_kw, load_peak_kw, reached_normal, service_left_s, service_days_left, counter_s, "
    "note, write_source, write_register, write_values, write_outcome, write_detail, slave) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)";
constexpr char kInsertOutbox[] =
    "INSERT INTO outbox (queued_ms, topic, payload, retained, replaceable, channel) "
    "VALUES (?1, ?2, ?3, 0, 0, ?4)";
// ?3 and ?4: the key of the last row read, when a read goes on in a new
// transaction (?1 is then the later of the range's start and ?3); ?5 the
// controller, NULL for all. Its column follows the others'. A store from
// before controllers were kept reads as all of controller 0.
#define VORLAN_SELECT_ROWS(columns, table, slave)                             \
    "SELECT " columns ", " slave " FROM " table                               \
    " WHERE saved_ms >= ?1 AND saved_ms < ?2 AND (saved_ms > ?3 OR id > ?4) " \
    "AND (?5 IS NULL OR " slave " = ?5) ORDER BY saved_ms, id"
#define VORLAN_COUNT_ROWS(what, table, slave, then) \
    "SELECT " what " FROM " table                   \
    " WHERE saved_ms >= ?1 AND saved_ms < ?2 AND (?3 IS NULL OR " slave " = ?3)" then
constexpr char kSelectRecords[] = VORLAN_SELECT_ROWS(VORLAN_RECORD_COLUMNS, "records", "slave");
constexpr char kSelectRecordsBeforeSlaves[] =
    VORLAN_SELECT_ROWS(VORLAN_RECORD_COLUMNS, "records", "0");
constexpr char kCountRecords[] = VORLAN_COUNT_ROWS("count(*)", "records", "slave", "");
constexpr char kCountRecordsBeforeSlaves[] = VORLAN_COUNT_ROWS("count(*)", "records", "0", "");
// The first seven columns as kSelectRecords has them: the window's last record.
constexpr char kSelectAggregates[] =
    VORLAN_SELECT_ROWS(VORLAN_AGGREGATE_COLUMNS, "aggregates", "slave");
constexpr char kSelectAggregatesBeforeSlaves[] =
    VORLAN_SELECT_ROWS(VORLAN_AGGREGATE_COLUMNS, "aggregates", "0");
constexpr char kCountAggregates[] =
    VORLAN_COUNT_ROWS("resolution_ms, count(*)", "aggregates", "slave", " GROUP BY resolution_ms");
constexpr char kCountAggregatesBeforeSlaves[] =
    VORLAN_COUNT_ROWS("resolution_ms, count(*)", "aggregates", "0", " GROUP BY resolution_ms");
#undef VORLAN_SELECT_ROWS
#undef VORLAN_COUNT_ROWS
// Where each reader finds a row's controller.
constexpr int kRecordSlaveColumn = 7;
constexpr int kAggregateSlaveColumn = 20;
constexpr int kEventSlaveColumn = 25;
// The next controller above ?1, of each table that holds any.
constexpr char kNextController[] =
    "SELECT min(slave) FROM records WHERE slave > ?1 UNION ALL "
    "SELECT min(slave) FROM aggregates WHERE slave > ?1";
constexpr char kNextEventController[] = "SELECT min(slave) FROM events WHERE slave > ?1";
// Before controllers were kept: 0 when anything of a controller is stored.
constexpr char kAnyControllerBeforeTiers[] = "SELECT EXISTS (SELECT 1 FROM records)";
constexpr char kAnyControllerBeforeSlaves[] =
    "SELECT EXISTS (SELECT 1 FROM records) OR EXISTS (SELECT 1 FROM aggregates)";
constexpr char kAnyEventControllerBeforeSlaves[] =
    "SELECT EXISTS (SELECT 1 FROM events WHERE kind NOT IN ('history_thinned', 'records_lost'))";
constexpr std::int64_t kTiersVersion = 7;
constexpr std::int64_t kSlavesVersion = 8;
// Rows a read takes in one transaction: a slow reader then never holds the
// log from its checkpoint for long, so the log stays within its bounds.
constexpr std::size_t kRowsPerRead = 4096;
// ?3: the controller, NULL for all; the store's own events go with every one.
#define VORLAN_SELECT_EVENTS_OF(confirmed, written, slave)                              \
    "SELECT at_ms, kind, signal, from_value, to_value, from_text, to_text, length_ms, " \
    "run_counted_s, energy_counted, id, " confirmed ", " written ", " slave             \
    " FROM events "                                                                     \
    "WHERE at_ms >= ?1 AND at_ms < ?2 AND (?3 IS NULL OR " slave " IS NULL OR " slave   \
    " = ?3) "                                                                           \
    "ORDER BY at_ms, id"
// Before controllers were kept, an event is controller 0's unless it is the store's own.
#define VORLAN_SLAVE_BEFORE_SLAVES \
    "(CASE WHEN kind IN ('history_thinned', 'records_lost') THEN NULL ELSE 0 END)"
#define VORLAN_SELECT_EVENTS(confirmed, written) \
    VORLAN_SELECT_EVENTS_OF(confirmed, written, VORLAN_SLAVE_BEFORE_SLAVES)
#define VORLAN_DUTY_COLUMNS                                                                      \
    "load_mean_kw, load_peak_kw, reached_normal, service_left_s, service_days_left, counter_s, " \
    "note"
#define VORLAN_NO_DUTY_COLUMNS "NULL, NULL, NULL, NULL, NULL, NULL, NULL"
#define VORLAN_WRITE_COLUMNS \
    "write_source, write_register, write_values, write_outcome, write_detail"
#define VORLAN_NO_WRITE_COLUMNS "NULL, NULL, NULL, NULL, NULL"
constexpr char kSelectEvents[] = VORLAN_SELECT_EVENTS_OF(
    "confirmed_ms, after_line_return, " VORLAN_DUTY_COLUMNS, VORLAN_WRITE_COLUMNS, "slave");
constexpr char kSelectEventsBeforeSlaves[] = VORLAN_SELECT_EVENTS(
    "confirmed_ms, after_line_return, " VORLAN_DUTY_COLUMNS, VORLAN_WRITE_COLUMNS);
// A store opened to read is not brought up to date: one from before the
// confirmation time reads as events without one, one from before the
// duties as events without their columns, one from before writes were
// recorded as events without a write.
constexpr char kSelectEventsUnwritten[] = VORLAN_SELECT_EVENTS(
    "confirmed_ms, after_line_return, " VORLAN_DUTY_COLUMNS, VORLAN_NO_WRITE_COLUMNS);
constexpr char kSelectEventsBeforeDuties[] = VORLAN_SELECT_EVENTS(
    "confirmed_ms, after_line_return, " VORLAN_NO_DUTY_COLUMNS, VORLAN_NO_WRITE_COLUMNS);
constexpr char kSelectEventsUnconfirmed[] =
    VORLAN_SELECT_EVENTS("NULL, NULL, " VORLAN_NO_DUTY_COLUMNS, VORLAN_NO_WRITE_COLUMNS);
#undef VORLAN_SELECT_EVENTS
#undef VORLAN_SELECT_EVENTS_OF
#undef VORLAN_SLAVE_BEFORE_SLAVES
#undef VORLAN_WRITE_COLUMNS
#undef VORLAN_DUTY_COLUMNS
#undef VORLAN_NO_DUTY_COLUMNS
#undef VORLAN_NO_WRITE_COLUMNS
constexpr std::int64_t kConfirmedVersion = 3;
constexpr std::int64_t kDutiesVersion = 4;
constexpr std::int64_t kWritesVersion = 5;

// What each column read back must hold; anything else is a damaged row.
struct ColumnRule {
    const char* name;
    int type;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB or SQLITE_FLOAT
    bool nullable;
};

// In the order of kSelectRecords and kSelectEvents.
constexpr ColumnRule kRecordColumns[] = {
    {"id", SQLITE_INTEGER, false},      {"saved_ms", SQLITE_INTEGER, false},
    {"round", SQLITE_INTEGER, false},   {"record", SQLITE_BLOB, false},
    {"requests", SQLITE_INTEGER, true}, {"errors", SQLITE_INTEGER, true},
    {"round_ms", SQLITE_FLOAT, true},
};
constexpr ColumnRule kAggregateColumns[] = {
    {"resolution_ms", SQLITE_INTEGER, false},
    {"start_ms", SQLITE_INTEGER, false},
    {"records", SQLITE_INTEGER, false},
    {"restarts", SQLITE_INTEGER, false},
    {"rounds_broken", SQLITE_INTEGER, false},
    {"numbers", SQLITE_BLOB, false},
    {"flags", SQLITE_BLOB, false},
    {"line_records", SQLITE_INTEGER, false},
    {"requests", SQLITE_INTEGER, false},
    {"errors", SQLITE_INTEGER, false},
    {"round_ms_mean", SQLITE_FLOAT, false},
    {"round_ms_max", SQLITE_FLOAT, false},
    {"first_counters", SQLITE_BLOB, false},
};
constexpr int kAggregateFirstColumn = 7;
constexpr ColumnRule kEventColumns[] = {
    {"at_ms", SQLITE_INTEGER, false},
    {"kind", SQLITE_TEXT, false},
    {"signal", SQLITE_TEXT, false},
    {"from_value", SQLITE_INTEGER, true},
    {"to_value", SQLITE_INTEGER, true},
    {"from_text", SQLITE_TEXT, true},
    {"to_text", SQLITE_TEXT, true},
    {"length_ms", SQLITE_INTEGER, true},
    {"run_counted_s", SQLITE_INTEGER, true},
    {"energy_counted", SQLITE_INTEGER, true},
    {"id", SQLITE_INTEGER, false},
    {"confirmed_ms", SQLITE_INTEGER, true},
    {"after_line_return", SQLITE_INTEGER, true},
    {"load_mean_kw", SQLITE_FLOAT, true},
    {"load_peak_kw", SQLITE_FLOAT, true},
    {"reached_normal", SQLITE_INTEGER, true},
    {"service_left_s", SQLITE_INTEGER, true},
    {"service_days_left", SQLITE_INTEGER, true},
    {"counter_s", SQLITE_INTEGER, true},
    {"note", SQLITE_TEXT, true},
    {"write_source", SQLITE_TEXT, true},
    {"write_register", SQLITE_INTEGER, true},
    {"write_values", SQLITE_TEXT, true},
    {"write_outcome", SQLITE_TEXT, true},
    {"write_detail", SQLITE_TEXT, true},
    {"slave", SQLITE_INTEGER, true},
};

const char* type_text(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "null";
    }
}

// The first column that does not hold what its rule says, said so; nothing when all do.
template <std::size_t N>
std::optional<std::string> wrong_column(sqlite3_stmt* statement, const ColumnRule (&rules)[N],
                                        int first = 0) {
    for (std::size_t i = 0; i < N; ++i) {
        const int type = sqlite3_column_type(statement, first + static_cast<int>(i));
        if (type == rules[i].type || (type == SQLITE_NULL && rules[i].nullable)) continue;
        // A real column gives back a whole number it holds as an integer.
        if (rules[i].type == SQLITE_FLOAT && type == SQLITE_INTEGER) continue;
        return std::string(rules[i].name) + " is " + type_text(type) + ", not " +
               type_text(rules[i].type);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer_at(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

}  // namespace

std::string damage_text(const DamagedRow& row, Zone zone) {
    return std::string(row.table) + " row " + std::to_string(row.id) + " (" +
           (row.at_ms ? iso8601(*row.at_ms, zone) : std::string("time unreadable")) +
           "): " + row.what;
}

void HistoryStore::damaged(DamagedRow row) const {
    ++damaged_rows_;
    if (damage_notice_) damage_notice_(row);
}

StoreResult HistoryStore::check_integrity(std::vector<std::string>& problems, int limit) const {
    problems.clear();
    if (!db_) return StoreResult::failure(StoreOutcome::io_error, path_, "checking: not open");
    sqlite3_stmt* raw = nullptr;
    const std::string sql = "PRAGMA integrity_check(" + std::to_string(limit) + ")";
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Statement check(raw);
    if (rc != SQLITE_OK) return failure(rc, "checking integrity");
    while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
        const std::string line = column_text(check.get(), 0);
        if (line != "ok") problems.push_back(line);
    }
    if (rc != SQLITE_DONE) return failure(rc, "checking integrity");
    return {};
}

void HistoryStore::StatementDeleter::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

HistoryStore::HistoryStore() = default;
HistoryStore::~HistoryStore() { close(); }

HistoryStore::HistoryStore(HistoryStore&& other) noexcept { *this = std::move(other); }

HistoryStore& HistoryStore::operator=(HistoryStore&& other) noexcept {
    if (this == &other) return *this;
    close();
    db_ = other.db_;
    other.db_ = nullptr;
    path_ = std::move(other.path_);
    writing_ = other.writing_;
    in_group_ = other.in_group_;
    other.in_group_ = false;
    insert_record_ = std::move(other.insert_record_);
    insert_event_ = std::move(other.insert_event_);
    add_row_ = std::move(other.add_row_);
    select_records_ = std::move(other.select_records_);
    count_records_ = std::move(other.count_records_);
    select_events_ = std::move(other.select_events_);
    select_aggregates_ = std::move(other.select_aggregates_);
    count_aggregates_ = std::move(other.count_aggregates_);
    select_controllers_ = std::move(other.select_controllers_);
    select_event_controllers_ = std::move(other.select_event_controllers_);
    insert_outbox_ = std::move(other.insert_outbox_);
    data_version_ = std::move(other.data_version_);
    own_changes_ = other.own_changes_;
    outboxes_ = std::move(other.outboxes_);
    damage_notice_ = std::move(other.damage_notice_);
    damaged_rows_ = other.damaged_rows_;
    return *this;
}

void HistoryStore::close() {
    insert_record_.reset();
    insert_event_.reset();
    add_row_.reset();
    select_records_.reset();
    count_records_.reset();
    select_events_.reset();
    select_aggregates_.reset();
    count_aggregates_.reset();
    select_controllers_.reset();
    select_event_controllers_.reset();
    insert_outbox_.reset();
    data_version_.reset();
    ++own_changes_;  // what the next connection reads is not what this one read
    outboxes_.clear();
    in_group_ = false;  // what a group had not committed goes with the connection
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

StoreResult HistoryStore::failure(int rc, const std::string& what) const {
    const int system_errno = db_ ? sqlite3_system_errno(db_) : 0;
    StoreOutcome outcome = outcome_of_sqlite(rc, system_errno);
    // SQLite tries to create a missing store (or the log beside one), then
    // to open it for reading, and tells the second errno: the directory is why.
    const bool not_created =
        outcome == StoreOutcome::not_found && writing_ && present(directory_of(path_));
    if (outcome == StoreOutcome::read_only || not_created) outcome = why_not_writable(path_);
    if (not_created && !present(path_))
        return StoreResult::failure(
            outcome, path_, what + ": cannot be created in " + directory_of(path_).string());
    std::string detail = what + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    if (system_errno != 0) detail += ", " + std::string(std::strerror(system_errno));
    return StoreResult::failure(outcome, path_, detail);
}

StoreResult HistoryStore::execute(const char* sql, const std::string& what) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? StoreResult{} : failure(rc, what);
}

StoreResult HistoryStore::prepare(const char* sql, Statement& statement) const {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    statement.reset(raw);
    return rc == SQLITE_OK ? StoreResult{} : failure(rc, "preparing a statement");
}

StoreResult HistoryStore::connect(Mode mode, bool immutable) {
    close();
    writing_ = mode == Mode::write;
    // One thread at a time uses a store, so SQLite need not lock each call.
    const int flags =
        SQLITE_OPEN_NOMUTEX | (writing_ ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                        : SQLITE_OPEN_READONLY | (immutable ? SQLITE_OPEN_URI : 0));
    const std::string name = immutable ? immutable_uri(path_) : path_;
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const StoreResult result = failure(rc, "opening");
        close();
        return result;
    }
    sqlite3_extended_result_codes(db_, 1);
    // A reader's checkpoint or another writer holds the lock for moments only.
    sqlite3_busy_timeout(db_, 5000);
    const StoreResult result = check_schema(mode);
    if (!result.ok()) close();
    return result;
}

StoreResult HistoryStore::open(const std::string& path, Mode mode) {
    close();
    path_ = path;
    damaged_rows_ = 0;
    // SQLite would take a device or a FIFO as its file and make its journal
    // beside it (/dev/null-journal): a store is a regular file or nothing yet.
    PathTarget target;
    StoreResult result = path == "-" ? StoreResult::failure(StoreOutcome::not_a_store, path_,
                                                            "standard output cannot hold a store; "
                                                            "./- names a file of that name")
                                     : resolve_target(path, target);
    if (result.ok() && target.kind != PathTarget::Kind::missing &&
        target.kind != PathTarget::Kind::regular)
        result = StoreResult::failure(
            StoreOutcome::not_a_store, path_,
            std::string(kind_of_file(target.mode)) + ", and a store is a regular file");
    if (!result.ok()) return result;
    result = connect(mode, false);
    // A store on a read-only medium, or in a directory this user may not
    // write, with neither log nor shared memory beside it: no writer has it
    // open (it would have made them) and none can, so it is read as it is.
    const bool unreachable = result.outcome == StoreOutcome::not_found ||
                             result.outcome == StoreOutcome::permission ||
                             result.outcome == StoreOutcome::read_only;
    std::error_code ec;
    const bool no_log =
        !present(path_ + "-wal") || std::filesystem::file_size(path_ + "-wal", ec) == 0;
    const bool closed =
        no_log && !present(path_ + "-shm") && ::access(directory_of(path_).c_str(), W_OK) != 0;
    if (mode == Mode::read && unreachable && present(path_) && closed) result = connect(mode, true);
    SchemaState schema;
    if (result.ok()) result = read_schema(schema);
    const bool slaves = schema.version >= kSlavesVersion;
    if (result.ok())
        result = prepare(slaves ? kSelectRecords : kSelectRecordsBeforeSlaves, select_records_);
    if (result.ok())
        result = prepare(slaves ? kCountRecords : kCountRecordsBeforeSlaves, count_records_);
    if (result.ok())
        result = prepare(slaves                            ? kNextController
                         : schema.version >= kTiersVersion ? kAnyControllerBeforeSlaves
                                                           : kAnyControllerBeforeTiers,
                         select_controllers_);
    if (result.ok())
        result = prepare(slaves ? kNextEventController : kAnyEventControllerBeforeSlaves,
                         select_event_controllers_);
    if (result.ok())
        result = prepare(slaves                                ? kSelectEvents
                         : schema.version >= kWritesVersion    ? kSelectEventsBeforeSlaves
                         : schema.version >= kDutiesVersion    ? kSelectEventsUnwritten
                         : schema.version >= kConfirmedVersion ? kSelectEventsBeforeDuties
                                                               : kSelectEventsUnconfirmed,
                         select_events_);
    if (result.ok() && schema.version >= kTiersVersion)
        result =
            prepare(slaves ? kSelectAggregates : kSelectAggregatesBeforeSlaves, select_aggregates_);
    if (result.ok() && schema.version >= kTiersVersion)
        result =
            prepare(slaves ? kCountAggregates : kCountAggregatesBeforeSlaves, count_aggregates_);
    if (result.ok() && mode == Mode::write) result = prepare(kInsertRecord, insert_record_);
    if (result.ok() && mode == Mode::write) result = prepare(kInsertEvent, insert_event_);
    if (result.ok() && mode == Mode::write) result = prepare(kAddRow, add_row_);
    if (!result.ok()) close();
    return result;
}

StoreResult HistoryStore::check_writable() {
    // SQLite opens a file it may not write for reading, silently.
    if (sqlite3_db_readonly(db_, "main") == 1)
        return StoreResult::failure(why_not_writable(path_), path_, "the store cannot be written");
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &raw, nullptr);
    Statement journal(raw);
    if (rc == SQLITE_OK) rc = sqlite3_step(journal.get());
    if (rc != SQLITE_ROW) return failure(rc, "switching to write-ahead logging");
    const std::string mode = column_text(journal.get(), 0);
    if (mode != "wal")
        return StoreResult::failure(why_not_writable(path_), path_,
                                    "journal mode stays " + mode + ", not wal");
    // Every commit is synced: a record that was reported stored survives a power cut.
    return execute("PRAGMA synchronous = FULL", "setting full sync");
}

StoreResult HistoryStore::read_schema(SchemaState& state) const {
    std::int64_t* const values[] = {&state.application_id, &state.version, &state.objects};
    const char* const queries[] = {"PRAGMA application_id", "PRAGMA user_version",
                                   "SELECT count(*) FROM sqlite_master"};
    for (std::size_t i = 0; i < std::size(queries); ++i) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db_, queries[i], -1, &raw, nullptr);
        Statement query(raw);
        if (rc == SQLITE_OK) rc = sqlite3_step(query.get());
        if (rc != SQLITE_ROW) return failure(rc, "reading the schema");
        *values[i] = sqlite3_column_int64(query.get(), 0);
    }
    return {};
}

StoreResult HistoryStore::judge_schema(const SchemaState& state, Mode mode) const {
    const bool ours = state.application_id == store_schema::kApplicationId;
    if (ours && state.version >= 1) {
        if (mode == Mode::write && state.version > store_schema::kVersion)
            return StoreResult::failure(StoreOutcome::newer_version, path_,
                                        "store version " + std::to_string(state.version) +
                                            ", this program knows up to " +
                                            std::to_string(store_schema::kVersion));
        return {};
    }
    if (state.empty() && mode == Mode::write) return {};
    return StoreResult::failure(StoreOutcome::not_a_store, path_,
                                state.empty() ? "an empty file" : "another program's database");
}

StoreResult HistoryStore::check_schema(Mode mode) {
    // Another program's database is refused before anything is written to it.
    SchemaState state;
    StoreResult result = read_schema(state);
    if (result.ok()) result = judge_schema(state, mode);
    if (!result.ok() || mode == Mode::read) return result;
    result = check_writable();
    if (!result.ok()) return result;

    // Read again and create under the write lock: two hosts starting on one
    // new file create the tables once.
    result = execute("BEGIN IMMEDIATE", "opening");
    if (!result.ok()) return result;
    result = read_schema(state);
    if (result.ok()) result = judge_schema(state, mode);
    if (result.ok() && state.empty())
        result = execute(
            ("PRAGMA application_id = " + std::to_string(store_schema::kApplicationId)).c_str(),
            "creating the store");
    // Pages freed by thinning can then be given back, so a new store shrinks
    // to a smaller budget; it can only be chosen before the first table.
    if (result.ok() && state.empty())
        result = execute("PRAGMA auto_vacuum = INCREMENTAL", "creating the store");
    for (std::int64_t step = state.version; step < store_schema::kVersion && result.ok(); ++step)
        result = execute(store_schema::kSteps[step],
                         "bringing the store to version " + std::to_string(step + 1));
    if (result.ok() && state.version < store_schema::kVersion)
        result =
            execute(("PRAGMA user_version = " + std::to_string(store_schema::kVersion)).c_str(),
                    "setting the store version");
    // A step that made a table again left the old one's pages free: given
    // back (in a store made to shrink), so that a new store starts small.
    if (result.ok() && state.version < store_schema::kVersion)
        result = execute("PRAGMA incremental_vacuum", "giving pages back");
    return commit_or_roll_back(result, "opening");
}

StoreResult HistoryStore::begin_group() {
    if (in_group_) return {};
    StoreResult result = execute("BEGIN IMMEDIATE", "beginning a group of saves");
    in_group_ = result.ok();
    return result;
}

StoreResult HistoryStore::end_group() {
    if (!in_group_) return {};
    in_group_ = false;
    return commit_or_roll_back({}, "committing a group of saves");
}

StoreResult HistoryStore::begin_write(const std::string& what) {
    return execute(in_group_ ? "SAVEPOINT one_save" : "BEGIN IMMEDIATE", what);
}

StoreResult HistoryStore::commit_or_roll_back(StoreResult result, const std::string& what) {
    if (in_group_) {
        // Only this save goes back; the group's transaction stays open.
        if (result.ok()) return execute("RELEASE one_save", what);
        sqlite3_exec(db_, "ROLLBACK TO one_save; RELEASE one_save", nullptr, nullptr, nullptr);
        return result;
    }
    if (result.ok()) result = execute("COMMIT", what);
    // A failed statement or commit may leave the transaction open; nothing of it stays.
    if (!result.ok() && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

StoreResult HistoryStore::insert_events(const std::vector<HistoryEvent>& events,
                                        std::optional<std::int64_t> record_id,
                                        std::optional<int> record_slave) {
    sqlite3_stmt* statement = insert_event_.get();
    for (const HistoryEvent& event : events) {
        InUse in_use(statement);
        sqlite3_bind_int64(statement, 1, event.at_ms);
        sqlite3_bind_text(statement, 2, event_kind_name(event.kind), -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 3, event.signal.data(), static_cast<int>(event.signal.size()),
                          SQLITE_STATIC);
        bind_optional(statement, 4, event.from);
        bind_optional(statement, 5, event.to);
        // A state change's texts, or a note's (a thinning says what it did).
        if (event.from || !event.to_text.empty()) {
            sqlite3_bind_text(statement, 6, event.from_text.data(),
                              static_cast<int>(event.from_text.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 7, event.to_text.data(),
                              static_cast<int>(event.to_text.size()), SQLITE_STATIC);
        }
        bind_optional(statement, 8, event.length_ms);
        bind_optional(statement, 9, event.run_counted_s);
        bind_optional(statement, 10, event.energy_counted);
        bind_optional(statement, 11, record_id);
        bind_optional(statement, 12, event.confirmed_ms);
        if (event.after_line_return) sqlite3_bind_int(statement, 13, 1);
        bind_optional_real(statement, 14, event.load_mean_kw);
        bind_optional_real(statement, 15, event.load_peak_kw);
        if (event.reached_normal) sqlite3_bind_int(statement, 16, *event.reached_normal ? 1 : 0);
        bind_optional(statement, 17, event.service_left_s);
        bind_optional(statement, 18, event.service_days_left);
        bind_optional(statement, 19, event.counter_s);
        if (!event.note.empty())
            sqlite3_bind_text(statement, 20, event.note.data(), static_cast<int>(event.note.size()),
                              SQLITE_STATIC);
        std::string values;
        if (event.write) {
            const WriteRecord& w = *event.write;
            values = values_text(w.values);
            bind_string(statement, 21, w.source);
            sqlite3_bind_int(statement, 22, w.address);
            bind_string(statement, 23, values);
            bind_string(statement, 24, w.outcome);
            bind_string(statement, 25, w.detail);
        }
        if (!store_event(event.kind))
            sqlite3_bind_int(statement, 26, record_slave.value_or(event.slave));
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
            return failure(rc, std::string("saving a ") + event_kind_name(event.kind) + " event");
        for (const EventOutbox& outbox : outboxes_) {
            if (outbox.wanted && !outbox.wanted(event)) continue;
            InUse queued(insert_outbox_.get());
            const std::string payload = outbox.payload(event);
            sqlite3_bind_int64(insert_outbox_.get(), 1, now_ms());
            bind_string(insert_outbox_.get(), 2, outbox.topic);
            sqlite3_bind_blob(insert_outbox_.get(), 3, payload.data(),
                              static_cast<int>(payload.size()), SQLITE_STATIC);
            bind_string(insert_outbox_.get(), 4, outbox.channel);
            const int queued_rc = sqlite3_step(insert_outbox_.get());
            if (queued_rc != SQLITE_DONE)
                return failure(queued_rc, std::string("queueing a ") + event_kind_name(event.kind) +
                                              " event for " + outbox.channel);
        }
    }
    return {};
}

StoreResult HistoryStore::queue_events(std::string topic, EventPayload payload) {
    return queue_events({kBrokerChannel, std::move(topic), std::move(payload), nullptr});
}

StoreResult HistoryStore::queue_events(EventOutbox outbox) {
    if (!insert_event_)
        return StoreResult::failure(StoreOutcome::read_only, path_,
                                    "queueing events: not open for writing");
    if (!insert_outbox_) {
        StoreResult result = prepare(kInsertOutbox, insert_outbox_);
        if (!result.ok()) return result;
    }
    outboxes_.push_back(std::move(outbox));
    return {};
}

namespace {

void bind_row(sqlite3_stmt* statement, std::int64_t saved_ms, std::int64_t round,
              const void* record, const std::optional<LineFigures>& line, int slave) {
    sqlite3_bind_int(statement, 7, slave);
    sqlite3_bind_int64(statement, 1, saved_ms);
    sqlite3_bind_int64(statement, 2, round);
    sqlite3_bind_blob(statement, 3, record, static_cast<int>(sizeof(Vorlan_Data_t)), SQLITE_STATIC);
    if (!line) return;  // the figures stay null
    sqlite3_bind_int(statement, 4, line->requests);
    sqlite3_bind_int(statement, 5, line->errors);
    sqlite3_bind_double(statement, 6, line->round_ms);
}

}  // namespace

StoreResult HistoryStore::save(std::int64_t saved_ms, std::int64_t round, const unsigned char* data,
                               std::size_t size, const std::optional<LineFigures>& line,
                               const std::vector<HistoryEvent>& events, int slave) {
    const std::string what = "saving round " + std::to_string(round);
    if (!insert_record_)
        return StoreResult::failure(StoreOutcome::read_only, path_,
                                    what + ": not open for writing");
    if (data == nullptr || size != sizeof(Vorlan_Data_t))
        return StoreResult::failure(StoreOutcome::bad_record, path_,
                                    what + ": " + std::to_string(size) + " bytes, a record has " +
                                        std::to_string(sizeof(Vorlan_Data_t)));
    StoreResult result = begin_write(what);
    if (!result.ok()) return result;
    {
        InUse in_use(insert_record_.get());
        bind_row(insert_record_.get(), saved_ms, round, data, line, slave);
        const int rc = sqlite3_step(insert_record_.get());
        if (rc != SQLITE_DONE) result = failure(rc, what);
    }
    if (result.ok()) result = insert_events(events, sqlite3_last_insert_rowid(db_), slave);
    return commit_or_roll_back(result, what);
}

StoreResult HistoryStore::save_events(const std::vector<HistoryEvent>& events) {
    const std::string what = "saving events";
    if (!insert_event_)
        return StoreResult::failure(StoreOutcome::read_only, path_,
                                    what + ": not open for writing");
    if (events.empty()) return {};
    StoreResult result = begin_write(what);
    if (!result.ok()) return result;
    return commit_or_roll_back(insert_events(events, std::nullopt), what);
}

StoreResult HistoryStore::add_rows(const std::vector<HistoryRow>& rows, std::size_t& added) {
    std::size_t events_added = 0;
    return add_rows(rows, {}, added, events_added);
}

StoreResult HistoryStore::add_rows(const std::vector<HistoryRow>& rows,
                                   const std::vector<std::vector<HistoryEvent>>& events,
                                   std::size_t& added, std::size_t& events_added) {
    added = 0;
    events_added = 0;
    const std::string what = "adding records";
    if (!add_row_)
        return StoreResult::failure(StoreOutcome::read_only, path_,
                                    what + ": not open for writing");
    if (!events.empty() && events.size() != rows.size())
        return StoreResult::failure(StoreOutcome::io_error, path_,
                                    what + ": " + std::to_string(events.size()) +
                                        " lists of events for " + std::to_string(rows.size()) +
                                        " rows");
    StoreResult result = execute("BEGIN IMMEDIATE", what);
    if (!result.ok()) return result;
    std::size_t changed = 0, events_changed = 0;
    for (std::size_t i = 0; i < rows.size() && result.ok(); ++i) {
        const HistoryRow& row = rows[i];
        {
            InUse in_use(add_row_.get());
            bind_row(add_row_.get(), row.saved_ms, row.round, &row.record, row.line, row.slave);
            const int rc = sqlite3_step(add_row_.get());
            if (rc != SQLITE_DONE) {
                result = failure(rc, what + " (round " + std::to_string(row.round) + ")");
                break;
            }
        }
        if (sqlite3_changes(db_) == 0) continue;  // stored already, and its events with it
        ++changed;
        if (events.empty() || events[i].empty()) continue;
        result = insert_events(events[i], sqlite3_last_insert_rowid(db_), row.slave);
        events_changed += events[i].size();
    }
    result = commit_or_roll_back(result, what);
    if (!result.ok()) return result;
    added = changed;
    events_added = events_changed;
    return result;
}

std::optional<std::string> HistoryStore::record_row(sqlite3_stmt* statement,
                                                    HistoryRow& row) const {
    row.id = sqlite3_column_int64(statement, 0);
    std::optional<std::string> wrong = wrong_column(statement, kRecordColumns);
    const void* blob = sqlite3_column_blob(statement, 3);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 3));
    if (!wrong && (size != sizeof row.record || blob == nullptr))
        wrong = "a record of " + std::to_string(size) + " bytes, a record has " +
                std::to_string(sizeof row.record);
    if (wrong) return wrong;
    row.saved_ms = sqlite3_column_int64(statement, 1);
    row.round = sqlite3_column_int64(statement, 2);
    std::memcpy(&row.record, blob, sizeof row.record);
    row.line.reset();
    row.aggregate.reset();
    if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
        row.line = LineFigures{sqlite3_column_int(statement, 4), sqlite3_column_int(statement, 5),
                               sqlite3_column_double(statement, 6)};
    return std::nullopt;
}

std::optional<std::string> HistoryStore::aggregate_row(sqlite3_stmt* statement, HistoryRow& row) {
    if (auto wrong = wrong_column(statement, kAggregateColumns, kAggregateFirstColumn))
        return wrong;
    TierAggregate a;
    const std::int64_t length = sqlite3_column_int64(statement, 7);
    if (length == resolution_ms(Resolution::minute))
        a.resolution = Resolution::minute;
    else if (length == resolution_ms(Resolution::hour))
        a.resolution = Resolution::hour;
    else
        return "a window of " + std::to_string(length) + " ms";
    a.start_ms = sqlite3_column_int64(statement, 8);
    a.records = sqlite3_column_int64(statement, 9);
    a.restarts = sqlite3_column_int64(statement, 10);
    a.rounds_broken = sqlite3_column_int64(statement, 11);
    if (!decode_numbers(sqlite3_column_blob(statement, 12),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, 12)), a))
        return std::string("numbers not of their layout");
    if (!decode_flags(sqlite3_column_blob(statement, 13),
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 13)), a))
        return std::string("flags not of their layout");
    a.line_records = sqlite3_column_int64(statement, 14);
    a.requests = sqlite3_column_int64(statement, 15);
    a.errors = sqlite3_column_int64(statement, 16);
    a.round_ms_mean = sqlite3_column_double(statement, 17);
    a.round_ms_max = sqlite3_column_double(statement, 18);
    if (static_cast<std::size_t>(sqlite3_column_bytes(statement, 19)) != a.first_counters.size())
        return std::string("first counters not of their layout");
    std::memcpy(a.first_counters.data(), sqlite3_column_blob(statement, 19),
                a.first_counters.size());
    row.aggregate = a;
    return std::nullopt;
}

StoreResult HistoryStore::read_records(const TimeRange& range,
                                       const std::function<bool(const HistoryRow&)>& visit) const {
    if (!select_records_)
        return StoreResult::failure(StoreOutcome::io_error, path_, "reading records: not open");
    // Two cursors in step, each in its own time order: the thinned windows
    // are mostly older than the records, but nothing relies on it.
    struct Cursor {
        sqlite3_stmt* statement;
        const char* table;
        bool aggregates;
        HistoryRow row;
        bool has = false;
        std::optional<std::pair<std::int64_t, std::int64_t>> last;  // key of the last row visited
    };
    Cursor cursors[2] = {{select_records_.get(), "records", false, {}, false, {}},
                         {select_aggregates_.get(), "aggregates", true, {}, false, {}}};
    std::optional<InUse> in_use[2];
    const auto advance = [&](Cursor& c) -> StoreResult {
        c.has = false;
        for (;;) {
            const int rc = sqlite3_step(c.statement);
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return failure(rc, std::string("reading ") + c.table);
            std::optional<std::string> wrong = record_row(c.statement, c.row);
            if (!wrong && c.aggregates) wrong = aggregate_row(c.statement, c.row);
            if (wrong) {
                const std::optional<std::int64_t> at = integer_at(c.statement, 1);
                damaged({c.table, c.row.id, at, *wrong});
                // A read that goes on starts past it: each damaged row is told once.
                c.last = std::make_pair(
                    at.value_or(c.last ? c.last->first : std::numeric_limits<std::int64_t>::min()),
                    c.row.id);
                continue;
            }
            c.row.slave = sqlite3_column_int(
                c.statement, c.aggregates ? kAggregateSlaveColumn : kRecordSlaveColumn);
            c.has = true;
            return {};
        }
    };
    // (Re)starts a cursor after the last row it gave, in a transaction of its own.
    const auto start = [&](Cursor& c) -> StoreResult {
        sqlite3_reset(c.statement);
        sqlite3_clear_bindings(c.statement);
        bind_range(c.statement, range, 5);
        sqlite3_bind_int64(c.statement, 3, std::numeric_limits<std::int64_t>::min());
        sqlite3_bind_int64(c.statement, 4, std::numeric_limits<std::int64_t>::min());
        if (c.last) {
            sqlite3_bind_int64(c.statement, 1,
                               std::max(c.last->first, range.from_ms.value_or(c.last->first)));
            sqlite3_bind_int64(c.statement, 3, c.last->first);
            sqlite3_bind_int64(c.statement, 4, c.last->second);
        }
        return advance(c);
    };
    for (std::size_t i = 0; i < 2; ++i) {
        if (!cursors[i].statement) continue;
        in_use[i].emplace(cursors[i].statement);
        if (StoreResult r = start(cursors[i]); !r.ok()) return r;
    }
    // Once a read has gone on in a new transaction, the thinning may have
    // made windows of records it read, or ahead of where it is: those are
    // left out, so no time is seen twice or out of order.
    bool resumed = false;
    std::optional<std::int64_t> last_ms, last_record_ms;
    std::size_t in_transaction = 0;
    for (;;) {
        Cursor* next = nullptr;
        for (Cursor& c : cursors)
            if (c.has && (!next || c.row.saved_ms < next->row.saved_ms)) next = &c;
        if (!next) return {};
        const HistoryRow& row = next->row;
        const bool seen =
            resumed &&
            ((last_ms && row.saved_ms < *last_ms) ||
             (row.aggregate && last_record_ms && row.aggregate->start_ms <= *last_record_ms));
        if (!seen) {
            if (!visit(row)) return {};
            last_ms = row.saved_ms;
            if (!row.aggregate) last_record_ms = row.saved_ms;
        }
        next->last = std::make_pair(row.saved_ms, row.id);
        if (StoreResult r = advance(*next); !r.ok()) return r;
        if (++in_transaction < kRowsPerRead) continue;
        in_transaction = 0;
        resumed = true;
        for (Cursor& c : cursors)
            if (c.statement)
                if (StoreResult r = start(c); !r.ok()) return r;
    }
}

StoreResult HistoryStore::count_resolutions(const TimeRange& range,
                                            std::array<std::int64_t, 3>& counts) const {
    counts = {};
    if (!count_records_)
        return StoreResult::failure(StoreOutcome::io_error, path_, "counting records: not open");
    {
        InUse in_use(count_records_.get());
        bind_range(count_records_.get(), range, 3);
        const int rc = sqlite3_step(count_records_.get());
        if (rc != SQLITE_ROW) return failure(rc, "counting records");
        counts[0] = sqlite3_column_int64(count_records_.get(), 0);
    }
    if (!count_aggregates_) return {};
    InUse in_use(count_aggregates_.get());
    bind_range(count_aggregates_.get(), range, 3);
    for (;;) {
        const int rc = sqlite3_step(count_aggregates_.get());
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return failure(rc, "counting windows");
        const std::int64_t length = sqlite3_column_int64(count_aggregates_.get(), 0);
        const std::int64_t n = sqlite3_column_int64(count_aggregates_.get(), 1);
        if (length == resolution_ms(Resolution::minute)) counts[1] += n;
        if (length == resolution_ms(Resolution::hour)) counts[2] += n;
    }
}

StoreResult HistoryStore::count_records(const TimeRange& range, std::int64_t& count) const {
    count = 0;
    std::array<std::int64_t, 3> counts{};
    const StoreResult result = count_resolutions(range, counts);
    if (result.ok()) count = counts[0] + counts[1] + counts[2];
    return result;
}

StoreResult HistoryStore::read_events(const TimeRange& range,
                                      const std::function<bool(const HistoryEvent&)>& visit) const {
    if (!select_events_)
        return StoreResult::failure(StoreOutcome::io_error, path_, "reading events: not open");
    sqlite3_stmt* statement = select_events_.get();
    InUse in_use(statement);
    bind_range(statement, range, 3);
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return failure(rc, "reading events");
        const std::int64_t id = sqlite3_column_int64(statement, 10);
        std::optional<std::string> wrong = wrong_column(statement, kEventColumns);
        // A kind this version does not know (damage, or a later version's) is
        // not shown as some other event.
        const std::optional<EventKind> kind = event_kind_of(column_text(statement, 1));
        if (!wrong && !kind) wrong = "unknown kind '" + column_text(statement, 1) + "'";
        if (wrong) {
            damaged({"events", id, integer_at(statement, 0), *wrong});
            continue;
        }
        HistoryEvent event;
        event.kind = *kind;
        event.at_ms = sqlite3_column_int64(statement, 0);
        event.signal = column_text(statement, 2);
        if (const auto from = column_optional(statement, 3))
            event.from = static_cast<unsigned>(*from);
        if (const auto to = column_optional(statement, 4)) event.to = static_cast<unsigned>(*to);
        event.from_text = column_text(statement, 5);
        event.to_text = column_text(statement, 6);
        event.length_ms = column_optional(statement, 7);
        event.run_counted_s = column_optional(statement, 8);
        event.energy_counted = column_optional(statement, 9);
        event.confirmed_ms = column_optional(statement, 11);
        event.after_line_return = column_optional(statement, 12).has_value();
        if (sqlite3_column_type(statement, 13) != SQLITE_NULL)
            event.load_mean_kw = sqlite3_column_double(statement, 13);
        if (sqlite3_column_type(statement, 14) != SQLITE_NULL)
            event.load_peak_kw = sqlite3_column_double(statement, 14);
        if (const auto normal = column_optional(statement, 15)) event.reached_normal = *normal != 0;
        event.service_left_s = column_optional(statement, 16);
        event.service_days_left = column_optional(statement, 17);
        event.counter_s = column_optional(statement, 18);
        event.note = column_text(statement, 19);
        event.slave = sqlite3_column_int(statement, kEventSlaveColumn);  // NULL: 0
        if (const auto address = column_optional(statement, 21)) {
            WriteRecord write;
            write.source = column_text(statement, 20);
            write.address = static_cast<int>(*address);
            write.outcome = column_text(statement, 23);
            write.detail = column_text(statement, 24);
            if (!values_of(column_text(statement, 22), write.values) || *address < 0 ||
                *address + static_cast<std::int64_t>(write.values.size()) > 0x10000) {
                damaged({"events", id, event.at_ms,
                         "write_values '" + column_text(statement, 22) + "' from register " +
                             std::to_string(*address) + " are no registers' values"});
                continue;
            }
            event.write = std::move(write);
        }
        if (!visit(event)) return {};
    }
}

StoreResult HistoryStore::change_mark(ChangeMark& mark) const {
    if (!db_) return StoreResult::failure(StoreOutcome::io_error, path_, "reading: not open");
    if (!data_version_)
        if (StoreResult r = prepare("PRAGMA data_version", data_version_); !r.ok()) return r;
    InUse in_use(data_version_.get());
    const int rc = sqlite3_step(data_version_.get());
    if (rc != SQLITE_ROW) return failure(rc, "reading the data version");
    mark = {sqlite3_column_int64(data_version_.get(), 0), own_changes_};
    return {};
}

StoreResult HistoryStore::controllers(std::vector<int>& slaves, Holding holding) const {
    slaves.clear();
    if (!select_controllers_ || !select_event_controllers_)
        return StoreResult::failure(StoreOutcome::io_error, path_, "reading controllers: not open");
    std::vector<int> found;
    const std::pair<sqlite3_stmt*, const char*> tables[] = {
        {select_controllers_.get(), "reading records"},
        {select_event_controllers_.get(), "reading events"}};
    for (const auto& [statement, what] : tables) {
        if (statement == select_event_controllers_.get() && holding == Holding::rows) break;
        // A store from before controllers were kept answers once, whether
        // anything of a controller (then 0) is stored.
        const bool before_slaves = sqlite3_bind_parameter_count(statement) == 0;
        // One pass a controller: windows by their index, records and events read through.
        std::optional<int> above = -1;
        while (above) {
            InUse in_use(statement);
            if (!before_slaves) sqlite3_bind_int(statement, 1, *above);
            std::optional<int> next;
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                if (sqlite3_column_type(statement, 0) == SQLITE_NULL) continue;
                const int slave = sqlite3_column_int(statement, 0);
                if (before_slaves) {
                    if (slave != 0) next = 0;
                    continue;
                }
                if (!next || slave < *next) next = slave;
            }
            if (rc != SQLITE_DONE) return failure(rc, what);
            if (next) found.push_back(*next);
            above = before_slaves ? std::nullopt : next;
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    slaves = std::move(found);
    return {};
}
