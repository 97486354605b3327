#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tools/history/EventDetector.h"
#include "tools/history/HistoryStore.h"

// What a host does with history: each record the driver saves goes into the
// store together with the events it shows, and the time between rounds is
// watched for the line's loss. Every event is handed to `on_event` (the
// host prints it) as it happens, stored or not.
class HistoryRecorder {
public:
    using EventSink = std::function<void(const HistoryEvent&)>;

    HistoryRecorder(HistoryStore& store, EventDetector::Options options, EventSink on_event);

    // The bytes SaveDeviceHistory got for round `round`.
    StoreResult saved(const Moment& at, std::int64_t round, const unsigned char* data,
                      std::size_t size, const std::optional<LineFigures>& line = std::nullopt);
    // A moment without a round; call it a few times per line timeout.
    StoreResult tick(const Moment& at);
    // A round that ended without completing, at its end.
    StoreResult failed_round(const Moment& at);
    // Events that no record shows (a write asked of the controller): handed
    // on and stored like the others.
    StoreResult events(const std::vector<HistoryEvent>& events) { return told(events); }

private:
    StoreResult told(const std::vector<HistoryEvent>& events);

    HistoryStore& store_;
    EventDetector detector_;
    EventSink on_event_;
};
