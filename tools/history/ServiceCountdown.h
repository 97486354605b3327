#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/history/DutyPlan.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/HistoryEvent.h"

// Follows the controller's running-time counter towards the next service:
// "due soon" once the plan's margin is reached, "overdue" once past it, each
// raised once per service. What was raised since the last service is given
// at the start (from the store), so a restart raises nothing twice. Pure.
class ServiceCountdown {
public:
    ServiceCountdown(ServicePlan plan, std::optional<ServiceRecord> last, ServiceState raised);

    // A completed record's counter at `at_ms`: the event it raises, if any.
    std::vector<HistoryEvent> record(std::int64_t at_ms, std::int64_t counter_s);
    // A service recorded since (by `service reset`): counted from now on.
    void serviced(const ServiceRecord& service);
    const std::optional<ServiceRecord>& last() const { return last_; }

    // None before the first record.
    const std::optional<ServiceStatus>& status() const { return status_; }

private:
    ServicePlan plan_;
    std::optional<ServiceRecord> last_;
    ServiceState raised_;
    std::optional<ServiceStatus> status_;
};
