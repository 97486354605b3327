#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/history/DutyPlan.h"
#include "tools/history/HistoryStore.h"
#include "vorlan/Vorlan_Data_t.h"

// A service as recorded: when, the running-time counter then, and the note.
struct ServiceRecord {
    std::int64_t id = 0;
    std::int64_t at_ms = 0;
    std::int64_t counter_s = 0;
    std::string note;
};

// The genset's duties in the history store: the services recorded and the
// plan the host last ran with. They live in the store, not in the host, so
// that the countdown survives a restart and goes with the store to another
// gateway. A store from before them has none, and is read as such.
class DutyLog {
public:
    static StoreResult last_service(const HistoryStore& store, std::optional<ServiceRecord>& out);
    static StoreResult services(const HistoryStore& store, const TimeRange& range,
                                std::vector<ServiceRecord>& out);
    // A service done now, at the running-time counter of the latest stored
    // record, and its service_reset event, in one transaction. Refused
    // (bad_record) when no record tells the counter.
    static StoreResult record_service(HistoryStore& store, std::int64_t at_ms,
                                      const std::string& note, ServiceRecord& recorded);

    static StoreResult set_plan(HistoryStore& store, std::int64_t at_ms, const DutyPlan& plan);
    static StoreResult plan(const HistoryStore& store, std::optional<DutyPlan>& out);

    // The latest record saved, and its save time; nothing in an empty store.
    static StoreResult latest_record(const HistoryStore& store, std::optional<HistoryRow>& out);

private:
    static StoreResult has_duties(const HistoryStore& store, bool& has);
};

// The controller's running-time counters together, in seconds, as the day
// and month figures join them.
std::int64_t running_seconds(const Vorlan_Data_t& record);
