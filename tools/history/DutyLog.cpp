#include "tools/history/DutyLog.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "tools/facts/FieldFacts.h"
#include "tools/history/HistorySummary.h"
#include "vorlan/record_fields.h"
#include "vorlan/signal_names.h"

namespace {

constexpr std::int64_t kDutiesVersion = 4;

std::string text_at(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

ServiceRecord service_at(sqlite3_stmt* statement) {
    return {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
            sqlite3_column_int64(statement, 2), text_at(statement, 3)};
}

}  // namespace

std::int64_t running_seconds(const Vorlan_Data_t& record) {
    return static_cast<std::int64_t>(summary_counter_value(record, SummaryCounter::run_time));
}

StoreResult DutyLog::has_duties(const HistoryStore& store, bool& has) {
    has = false;
    if (!store.is_open())
        return StoreResult::failure(StoreOutcome::io_error, store.path(), "reading: not open");
    // A store open for writing is up to date; one opened to read is as it was made.
    if (store.writing_) {
        has = true;
        return {};
    }
    HistoryStore::SchemaState schema;
    if (StoreResult r = store.read_schema(schema); !r.ok()) return r;
    has = schema.version >= kDutiesVersion;
    return {};
}

StoreResult DutyLog::last_service(const HistoryStore& store, std::optional<ServiceRecord>& out) {
    out.reset();
    bool has = false;
    if (StoreResult r = has_duties(store, has); !r.ok() || !has) return r;
    HistoryStore::Statement query;
    if (StoreResult r = store.prepare(
            "SELECT id, at_ms, counter_s, note FROM services ORDER BY at_ms DESC, id DESC "
            "LIMIT 1",
            query);
        !r.ok())
        return r;
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) out = service_at(query.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store.failure(rc, "reading the last service");
    return {};
}

StoreResult DutyLog::services(const HistoryStore& store, const TimeRange& range,
                              std::vector<ServiceRecord>& out) {
    out.clear();
    bool has = false;
    if (StoreResult r = has_duties(store, has); !r.ok() || !has) return r;
    HistoryStore::Statement query;
    if (StoreResult r =
            store.prepare("SELECT id, at_ms, counter_s, note FROM services WHERE at_ms >= ?1 AND "
                          "at_ms < ?2 ORDER BY at_ms, id",
                          query);
        !r.ok())
        return r;
    sqlite3_bind_int64(query.get(), 1,
                       range.from_ms.value_or(std::numeric_limits<std::int64_t>::min()));
    sqlite3_bind_int64(query.get(), 2,
                       range.to_ms.value_or(std::numeric_limits<std::int64_t>::max()));
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) out.push_back(service_at(query.get()));
    if (rc != SQLITE_DONE) return store.failure(rc, "reading services");
    return {};
}

StoreResult DutyLog::latest_record(const HistoryStore& store, std::optional<HistoryRow>& out) {
    out.reset();
    if (!store.is_open())
        return StoreResult::failure(StoreOutcome::io_error, store.path(),
                                    "reading records: not open");
    HistoryStore::Statement query;
    if (StoreResult r = store.prepare(
            "SELECT id, saved_ms, round, record FROM records ORDER BY saved_ms DESC, id "
            "DESC LIMIT 1",
            query);
        !r.ok())
        return r;
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return store.failure(rc, "reading the latest record");
    HistoryRow row;
    row.id = sqlite3_column_int64(query.get(), 0);
    row.saved_ms = sqlite3_column_int64(query.get(), 1);
    row.round = sqlite3_column_int64(query.get(), 2);
    const void* blob = sqlite3_column_blob(query.get(), 3);
    if (!blob || sqlite3_column_bytes(query.get(), 3) != static_cast<int>(sizeof row.record))
        return StoreResult::failure(StoreOutcome::corrupt, store.path(),
                                    "records row " + std::to_string(row.id) + " is no record");
    std::memcpy(&row.record, blob, sizeof row.record);
    out = row;
    return {};
}

StoreResult DutyLog::record_service(HistoryStore& store, std::int64_t at_ms,
                                    const std::string& note, ServiceRecord& recorded) {
    const std::string what = "recording a service";
    if (!store.insert_event_)
        return StoreResult::failure(StoreOutcome::read_only, store.path(),
                                    what + ": not open for writing");
    StoreResult result = store.execute("BEGIN IMMEDIATE", what);
    if (!result.ok()) return result;
    std::optional<HistoryRow> latest;
    result = latest_record(store, latest);
    if (result.ok() && !latest)
        result = StoreResult::failure(StoreOutcome::bad_record, store.path(),
                                      what + ": no record in the store tells the running time");
    if (result.ok()) {
        recorded = {0, at_ms, running_seconds(latest->record), note};
        HistoryStore::Statement insert;
        result = store.prepare("INSERT INTO services (at_ms, counter_s, note) VALUES (?1, ?2, ?3)",
                               insert);
        if (result.ok()) {
            sqlite3_bind_int64(insert.get(), 1, recorded.at_ms);
            sqlite3_bind_int64(insert.get(), 2, recorded.counter_s);
            sqlite3_bind_text(insert.get(), 3, note.data(), static_cast<int>(note.size()),
                              SQLITE_STATIC);
            if (const int rc = sqlite3_step(insert.get()); rc != SQLITE_DONE)
                result = store.failure(rc, what);
        }
        if (result.ok()) recorded.id = sqlite3_last_insert_rowid(store.db_);
    }
    if (result.ok()) {
        HistoryEvent event;
        event.kind = EventKind::service_reset;
        event.at_ms = at_ms;
        event.confirmed_ms = at_ms;
        event.signal = signal_name::run_hours;
        event.counter_s = recorded.counter_s;
        event.note = note;
        result = store.insert_events({event}, std::nullopt);
    }
    // This connection's own write leaves data_version as it was.
    ++store.own_changes_;
    return store.commit_or_roll_back(result, what);
}

StoreResult DutyLog::set_plan(HistoryStore& store, std::int64_t at_ms, const DutyPlan& plan) {
    const std::string what = "storing the duty plan";
    if (!store.insert_event_)
        return StoreResult::failure(StoreOutcome::read_only, store.path(),
                                    what + ": not open for writing");
    const std::string text = duty_plan_text(plan);
    HistoryStore::Statement query;
    if (StoreResult r =
            store.prepare("INSERT INTO duty_plan (id, set_ms, plan) VALUES (1, ?1, ?2) "
                          "ON CONFLICT (id) DO UPDATE SET set_ms = ?1, plan = ?2 WHERE plan != ?2",
                          query);
        !r.ok())
        return r;
    sqlite3_bind_int64(query.get(), 1, at_ms);
    sqlite3_bind_text(query.get(), 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(query.get());
    return rc == SQLITE_DONE ? StoreResult{} : store.failure(rc, what);
}

StoreResult DutyLog::plan(const HistoryStore& store, std::optional<DutyPlan>& out) {
    out.reset();
    bool has = false;
    if (StoreResult r = has_duties(store, has); !r.ok() || !has) return r;
    HistoryStore::Statement query;
    if (StoreResult r = store.prepare("SELECT plan FROM duty_plan WHERE id = 1", query); !r.ok())
        return r;
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return store.failure(rc, "reading the plan");
    out = duty_plan_of(text_at(query.get(), 0));
    return {};
}
