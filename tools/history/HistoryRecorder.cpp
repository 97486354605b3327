#include "tools/history/HistoryRecorder.h"

#include <cstring>
#include <utility>

HistoryRecorder::HistoryRecorder(HistoryStore& store, EventDetector::Options options,
                                 EventSink on_event, int slave)
    : store_(store),
      slave_(slave),
      detector_(options),
      exercise_(std::nullopt, 0, {}),
      on_event_(std::move(on_event)) {}

namespace {

// Exercise runs further back than this count for no planned time still judged.
constexpr std::int64_t kRecentMs = 8 * 86'400'000LL;

}  // namespace

StoreResult HistoryRecorder::plan_duties(const DutyPlan& plan, std::int64_t now_ms) {
    StoreResult result = DutyLog::set_plan(store_, now_ms, plan);
    std::vector<HistoryEvent> recent;
    if (result.ok())
        result = store_.read_events({now_ms - kRecentMs, std::nullopt, slave_},
                                    [&](const HistoryEvent& e) {
                                        if (e.kind == EventKind::exercise_run) recent.push_back(e);
                                        return true;
                                    });
    if (!result.ok()) return result;
    exercise_ = ExerciseWatch(plan.exercise, now_ms, recent);
    countdown_.reset();
    if (!plan.service) return {};
    std::optional<ServiceRecord> last;
    result = last_service_.read(store_, last);
    // What was raised since that service is not raised again.
    ServiceState raised = ServiceState::ok;
    if (result.ok())
        result = store_.read_events(
            {last ? std::optional<std::int64_t>(last->at_ms) : std::nullopt, std::nullopt, slave_},
            [&](const HistoryEvent& e) {
                if (e.kind == EventKind::service_overdue) raised = ServiceState::overdue;
                if (e.kind == EventKind::service_due_soon && raised == ServiceState::ok)
                    raised = ServiceState::due_soon;
                if (e.kind == EventKind::service_reset) raised = ServiceState::ok;
                return true;
            });
    if (!result.ok()) return result;
    countdown_.emplace(*plan.service, last, raised);
    return {};
}

DutyStatus HistoryRecorder::duty() const {
    DutyStatus status;
    if (countdown_) status.service = countdown_->status();
    const ExerciseStatus exercise = exercise_.status();
    if (exercise.next_due_ms || exercise.last_run || exercise.running) status.exercise = exercise;
    return status;
}

void HistoryRecorder::duty_events(const Moment& at, const Vorlan_Data_t& record,
                                  std::vector<HistoryEvent>& events) {
    std::vector<HistoryEvent> more = exercise_.record(at, record, events);
    if (countdown_) {
        // A service recorded while this host runs (`service reset` beside it)
        // counts from the next record on; the store is asked again only
        // once something may have changed it.
        std::optional<ServiceRecord> last;
        if (last_service_.read(store_, last).ok() && last &&
            (!countdown_->last() || countdown_->last()->id != last->id))
            countdown_->serviced(*last);
        for (HistoryEvent& e : countdown_->record(at.utc_ms, running_seconds(record)))
            more.push_back(std::move(e));
    }
    for (HistoryEvent& e : more) events.push_back(std::move(e));
}

StoreResult HistoryRecorder::saved(const Moment& at, std::int64_t round, const unsigned char* data,
                                   std::size_t size, const std::optional<LineFigures>& line) {
    std::vector<HistoryEvent> events;
    if (data != nullptr && size == sizeof(Vorlan_Data_t)) {
        Vorlan_Data_t record;
        std::memcpy(&record, data, sizeof record);
        events = detector_.record(at, record);
        duty_events(at, record, events);
    }
    stamp(events);
    for (const HistoryEvent& event : events)
        if (on_event_) on_event_(event);
    // The store refuses a record of another size and names it.
    return store_.save(at.utc_ms, round, data, size, line, events, slave_);
}

void HistoryRecorder::stamp(std::vector<HistoryEvent>& events) const {
    for (HistoryEvent& event : events)
        if (!store_event(event.kind)) event.slave = slave_;
}

StoreResult HistoryRecorder::tick(const Moment& at) { return told(detector_.tick(at)); }

StoreResult HistoryRecorder::failed_round(const Moment& at) {
    return told(detector_.failed_round(at));
}

StoreResult HistoryRecorder::told(std::vector<HistoryEvent> events) {
    stamp(events);
    for (const HistoryEvent& event : events)
        if (on_event_) on_event_(event);
    return store_.save_events(events);
}
