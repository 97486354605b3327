#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tools/history/DutyPlan.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/EventDetector.h"
#include "tools/history/ExerciseWatch.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/LastService.h"
#include "tools/history/ServiceCountdown.h"

// What a host does with history: each record the driver saves goes into the
// store together with the events it shows, and the time between rounds is
// watched for the line's loss. Every event is handed to `on_event` (the
// host prints it) as it happens, stored or not. Exercise runs are told
// apart from the others always; the service countdown and the exercise
// schedule follow the plan given to plan_duties, and carry on from what the
// store holds. One recorder follows one controller, `slave`: its records
// and events carry that address, and its line is watched on its own.
class HistoryRecorder {
public:
    using EventSink = std::function<void(const HistoryEvent&)>;

    HistoryRecorder(HistoryStore& store, EventDetector::Options options, EventSink on_event,
                    int slave = 0);
    int slave() const { return slave_; }

    // The bytes SaveDeviceHistory got for round `round`.
    StoreResult saved(const Moment& at, std::int64_t round, const unsigned char* data,
                      std::size_t size, const std::optional<LineFigures>& line = std::nullopt);
    // Before the first record: the plan is stored, and the countdown and the
    // schedule start from the services and events the store holds.
    StoreResult plan_duties(const DutyPlan& plan, std::int64_t now_ms);
    // Where the duties stand after the latest record.
    DutyStatus duty() const;

    // A moment without a round; call it a few times per line timeout.
    StoreResult tick(const Moment& at);
    // A round that ended without completing, at its end.
    StoreResult failed_round(const Moment& at);
    // Events that no record shows (a write asked of the controller): handed
    // on and stored like the others.
    StoreResult events(const std::vector<HistoryEvent>& events) { return told(events); }

private:
    StoreResult told(std::vector<HistoryEvent> events);
    // The duties' events of a record, after the detector's.
    void duty_events(const Moment& at, const Vorlan_Data_t& record,
                     std::vector<HistoryEvent>& events);

    // Events of this controller say so; the store's own stay no controller's.
    void stamp(std::vector<HistoryEvent>& events) const;

    HistoryStore& store_;
    int slave_ = 0;
    EventDetector detector_;
    ExerciseWatch exercise_;
    std::optional<ServiceCountdown> countdown_;
    LastService last_service_;
    EventSink on_event_;
};
