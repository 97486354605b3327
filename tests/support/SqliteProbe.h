#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Looks at a store with SQLite directly, apart from the store's own code.
struct ProbedRow {
    std::int64_t id;
    std::int64_t saved_ms;
    std::int64_t round;
    std::vector<std::uint8_t> record;
};

struct ProbedStore {
    std::string error;  // empty when the file could be read
    std::string integrity;
    std::string journal_mode;
    std::int64_t user_version = 0;
    std::int64_t application_id = 0;
    std::vector<ProbedRow> rows;  // in id order
};

ProbedStore probe_store(const std::string& path);

// One number from a query; `error` says why there is none.
std::int64_t probe_number(const std::string& path, const std::string& sql, std::string& error);
// Runs statements on the file (to make a store of another version, say).
std::string probe_execute(const std::string& path, const std::string& sql);
