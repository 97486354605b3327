#include "tools/console/HistoryLines.h"

#include "tools/history/HistoryStore.h"
#include "tools/history/SnapshotLine.h"
#include "tools/history/TimeText.h"

namespace {

bool parse_end(const std::string& text, std::optional<std::int64_t>& end, std::string& error) {
    if (text.empty()) return true;
    end = parse_time(text);
    if (!end) error = "'" + text + "' is no time: give 2024-03-07, 2024-03-07T09:05Z, ...\n";
    return end.has_value();
}

}  // namespace

HistoryAnswer history_lines(const std::string& store_path, const std::string& from,
                            const std::string& to, std::size_t limit) {
    HistoryAnswer answer;
    if (store_path.empty()) return {404, "no history store: start with --history FILE\n", false};
    TimeRange range;
    std::string error;
    if (!parse_end(from, range.from_ms, error) || !parse_end(to, range.to_ms, error))
        return {400, error, false};

    HistoryStore store;
    StoreResult result = store.open(store_path, HistoryStore::Mode::read);
    if (result.ok()) {
        SnapshotLine line;
        std::size_t lines = 0;
        result = store.read_records(range, [&](const HistoryRow& row) {
            if (lines == limit) {
                answer.cut = true;
                return false;
            }
            line.append(row.record, answer.body);
            ++lines;
            return true;
        });
    }
    if (!result.ok()) return {500, result.message + "\n", false};
    return answer;
}
