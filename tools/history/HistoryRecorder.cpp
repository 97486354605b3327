#include "tools/history/HistoryRecorder.h"

#include <cstring>
#include <utility>

HistoryRecorder::HistoryRecorder(HistoryStore& store, EventDetector::Options options,
                                 EventSink on_event)
    : store_(store), detector_(options), on_event_(std::move(on_event)) {}

StoreResult HistoryRecorder::saved(const Moment& at, std::int64_t round, const unsigned char* data,
                                   std::size_t size, const std::optional<LineFigures>& line) {
    std::vector<HistoryEvent> events;
    if (data != nullptr && size == sizeof(Vorlan_Data_t)) {
        Vorlan_Data_t record;
        std::memcpy(&record, data, sizeof record);
        events = detector_.record(at, record);
    }
    for (const HistoryEvent& event : events)
        if (on_event_) on_event_(event);
    // The store refuses a record of another size and names it.
    return store_.save(at.utc_ms, round, data, size, line, events);
}

StoreResult HistoryRecorder::tick(const Moment& at) { return told(detector_.tick(at)); }

StoreResult HistoryRecorder::failed_round(const Moment& at) {
    return told(detector_.failed_round(at));
}

StoreResult HistoryRecorder::told(const std::vector<HistoryEvent>& events) {
    for (const HistoryEvent& event : events)
        if (on_event_) on_event_(event);
    return store_.save_events(events);
}
