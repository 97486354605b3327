#pragma once

#include <optional>

#include "tools/history/DutyLog.h"
#include "tools/history/HistoryStore.h"

// The last service of a store as one reader follows it record by record: a
// `service reset` beside a running host must count from the next record, yet
// asking the store each time costs a query per record. So it is read again
// only when the store's change mark moved, and kept otherwise. Each reader
// (a recorder of one controller) keeps its own mark, so that one that looked
// first hides the change from no other.
class LastService {
public:
    StoreResult read(const HistoryStore& store, std::optional<ServiceRecord>& out);

private:
    std::optional<HistoryStore::ChangeMark> seen_;
    std::optional<ServiceRecord> last_;
};
