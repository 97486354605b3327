#include "tools/history/ServiceCountdown.h"

#include <utility>

#include "vorlan/signal_names.h"

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

const char* service_state_name(ServiceState state) {
    switch (state) {
        case ServiceState::ok:
            return "ok";
        case ServiceState::due_soon:
            return "due_soon";
        case ServiceState::overdue:
            return "overdue";
    }
    return "";
}

ServiceStatus service_status(const ServicePlan& plan, const std::optional<ServiceRecord>& last,
                             std::int64_t counter_s, std::int64_t now_ms) {
    ServiceStatus status;
    status.counter_s = counter_s;
    status.last = last;
    status.left_s = plan.interval_s - (counter_s - (last ? last->counter_s : 0));
    if (plan.interval_days && last)
        status.days_left = *plan.interval_days - floor_div(now_ms - last->at_ms, kDayMs);
    const bool over = status.left_s < 0 || (status.days_left && *status.days_left < 0);
    const bool soon =
        status.left_s <= plan.soon_s || (status.days_left && *status.days_left <= plan.soon_days);
    status.state = over ? ServiceState::overdue : soon ? ServiceState::due_soon : ServiceState::ok;
    return status;
}

ServiceCountdown::ServiceCountdown(ServicePlan plan, std::optional<ServiceRecord> last,
                                   ServiceState raised)
    : plan_(plan), last_(std::move(last)), raised_(raised) {}

void ServiceCountdown::serviced(const ServiceRecord& service) {
    last_ = service;
    raised_ = ServiceState::ok;
}

std::vector<HistoryEvent> ServiceCountdown::record(std::int64_t at_ms, std::int64_t counter_s) {
    status_ = service_status(plan_, last_, counter_s, at_ms);
    // Only a step up is told: a counter that reads lower (a controller
    // replaced) does not take back what was said.
    if (static_cast<int>(status_->state) <= static_cast<int>(raised_)) return {};
    raised_ = status_->state;
    HistoryEvent event;
    event.kind =
        raised_ == ServiceState::overdue ? EventKind::service_overdue : EventKind::service_due_soon;
    event.at_ms = at_ms;
    event.confirmed_ms = at_ms;
    event.signal = signal_name::run_hours;
    event.service_left_s = status_->left_s;
    event.service_days_left = status_->days_left;
    return {event};
}
