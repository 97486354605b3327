#include "tests/support/SqliteProbe.h"

#include <sqlite3.h>

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

std::string text_of(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

ProbedStore probe_store(const std::string& path) {
    ProbedStore probed;
    Connection c;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        probed.error = c.db ? sqlite3_errmsg(c.db) : "cannot open";
        return probed;
    }
    struct Query {
        const char* sql;
        std::string* text;
        std::int64_t* number;
    } queries[] = {{"PRAGMA integrity_check", &probed.integrity, nullptr},
                   {"PRAGMA journal_mode", &probed.journal_mode, nullptr},
                   {"PRAGMA user_version", nullptr, &probed.user_version},
                   {"PRAGMA application_id", nullptr, &probed.application_id}};
    for (const Query& query : queries) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(c.db, query.sql, -1, &statement, nullptr) != SQLITE_OK ||
            sqlite3_step(statement) != SQLITE_ROW) {
            probed.error = std::string(query.sql) + ": " + sqlite3_errmsg(c.db);
            sqlite3_finalize(statement);
            return probed;
        }
        if (query.text) *query.text = text_of(statement, 0);
        if (query.number) *query.number = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(c.db, "SELECT id, saved_ms, round, record FROM records ORDER BY id", -1,
                           &statement, nullptr) != SQLITE_OK) {
        probed.error = sqlite3_errmsg(c.db);
        return probed;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 3));
        const int size = sqlite3_column_bytes(statement, 3);
        probed.rows.push_back(
            {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
             sqlite3_column_int64(statement, 2), std::vector<std::uint8_t>(blob, blob + size)});
    }
    sqlite3_finalize(statement);
    return probed;
}

std::int64_t probe_number(const std::string& path, const std::string& sql, std::string& error) {
    Connection c;
    sqlite3_stmt* statement = nullptr;
    std::int64_t number = 0;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(c.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        error = c.db ? sqlite3_errmsg(c.db) : "cannot open";
    else
        number = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return number;
}

std::string probe_execute(const std::string& path, const std::string& sql) {
    Connection c;
    char* message = nullptr;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return "cannot open";
    if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string error = message ? message : "failed";
    sqlite3_free(message);
    return error;
}
