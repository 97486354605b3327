#include "tools/console/HistoryLines.h"

#include "tools/history/RowResolutions.h"
#include "tools/history/SnapshotLine.h"
#include "tools/history/TimeRangeText.h"

namespace {

// A slave address as decimal digits, 0 to 247; none for anything else.
std::optional<int> slave_of(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value <= 247 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

HistoryQuery open_history(const std::string& store_path, const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::size_t limit,
                          const std::optional<std::string>& slave) {
    HistoryQuery query;
    if (store_path.empty()) {
        query.status = 404;
        query.error = "no history store: start with --history FILE";
        return query;
    }
    std::optional<TimeRange> range = parse_time_range(from, to, query.error);
    if (!range) {
        query.status = 400;
        return query;
    }
    query.range = *range;
    if (slave) {
        query.range.slave = slave_of(*slave);
        if (!query.range.slave) {
            query.status = 400;
            query.error = "slave '" + *slave + "' is no slave address (0 to 247)";
            return query;
        }
    }
    auto store = std::make_shared<HistoryStore>();
    StoreResult result = store->open(store_path, HistoryStore::Mode::read);
    std::vector<int> slaves;
    if (result.ok()) result = store->controllers(slaves, HistoryStore::Holding::rows);
    if (result.ok() && slaves.size() > 1) {
        if (!query.range.slave) query.range.slave = slaves.front();
        query.slave = query.range.slave;
    }
    RowResolutions rows;
    if (result.ok()) result = count_resolutions(*store, query.range, rows);
    const std::int64_t count = rows.counts[0] + rows.counts[1] + rows.counts[2];
    if (!result.ok()) {
        query.status = 500;
        query.error = result.message;
        return query;
    }
    query.cut = count > static_cast<std::int64_t>(limit);
    query.resolutions = rows.list();
    query.store = std::move(store);
    return query;
}

bool write_history(const HistoryQuery& query, std::size_t limit, std::size_t piece_size,
                   const std::function<bool(const std::string& piece)>& write) {
    SnapshotLine line;
    std::string piece;
    piece.reserve(piece_size + line.max_size());
    std::size_t lines = 0;
    bool written = true;
    const StoreResult result = query.store->read_records(query.range, [&](const HistoryRow& row) {
        if (lines == limit) return false;
        line.append(row.record, piece);
        ++lines;
        if (piece.size() < piece_size) return true;
        written = write(piece);
        piece.clear();
        return written;
    });
    if (!written || !result.ok()) return false;
    return piece.empty() || write(piece);
}
