#include "tests/support/StoredRecords.h"

#include <cstring>
#include <vector>

#include "tools/history/HistoryStore.h"

StoreResult store_records(const std::string& path, std::size_t count, int slave) {
    HistoryStore store;
    if (StoreResult r = store.open(path, HistoryStore::Mode::write); !r.ok()) return r;
    std::vector<HistoryRow> rows(count);
    for (std::size_t i = 0; i < count; ++i) {
        rows[i].saved_ms = 1'709'769'600'000 + static_cast<std::int64_t>(i) * 1000;
        rows[i].round = static_cast<std::int64_t>(i) + 1;
        std::memcpy(&rows[i].record, &i, sizeof i);
        rows[i].slave = slave;
    }
    std::size_t added = 0;
    return store.add_rows(rows, added);
}
