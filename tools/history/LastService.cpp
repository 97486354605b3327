#include "tools/history/LastService.h"

StoreResult LastService::read(const HistoryStore& store, std::optional<ServiceRecord>& out) {
    out.reset();
    HistoryStore::ChangeMark mark;
    if (StoreResult r = store.change_mark(mark); !r.ok()) return r;
    // The mark is taken before the read: a commit between the two moves it
    // again, and the next read looks once more.
    if (!seen_ || !(*seen_ == mark)) {
        seen_.reset();
        std::optional<ServiceRecord> last;
        if (StoreResult r = DutyLog::last_service(store, last); !r.ok()) return r;
        last_ = std::move(last);
        seen_ = mark;
    }
    out = last_;
    return {};
}
