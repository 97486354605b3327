#include "tools/console/HistoryLines.h"

#include "tools/history/RowResolutions.h"
#include "tools/history/SnapshotLine.h"
#include "tools/history/TimeRangeText.h"

HistoryQuery open_history(const std::string& store_path, const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::size_t limit) {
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
    auto store = std::make_shared<HistoryStore>();
    StoreResult result = store->open(store_path, HistoryStore::Mode::read);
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
