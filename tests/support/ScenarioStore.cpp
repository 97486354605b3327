#include "tests/support/ScenarioStore.h"

#include "tests/support/ScenarioRecords.h"
#include "tools/history/HistoryRecorder.h"

namespace scenario_store {

StoreResult fill(HistoryStore& store) {
    // The scenario's events as it makes them, each change at once.
    EventDetector::Options detection;
    detection.confirm = ConfirmDelays::none();
    HistoryRecorder recorder(store, detection, [](const HistoryEvent&) {});
    const auto at = [](std::int64_t ms) { return Moment{kStartMs + ms, 7'000'000 + ms}; };
    sim::Scenario scenario(1);
    std::int64_t round = 0;
    const auto save = [&](std::int64_t second) {
        ++round;
        if (round == 151) round += 2;
        const int errors = round == 101 || round == 103 ? 1 : round == 102 ? 2 : 0;
        const Vorlan_Data_t record = record_of_image(scenario.render());
        return recorder.saved(at(second * 1000), round,
                              reinterpret_cast<const unsigned char*>(&record), sizeof record,
                              LineFigures{22, errors, 551.0});
    };
    for (std::int64_t second = 0; second < kCycleRecords; ++second) {
        if (second > 0) scenario.advance();
        if (StoreResult r = save(second); !r.ok()) return r;
        if (StoreResult r = recorder.tick(at(second * 1000 + 500)); !r.ok()) return r;
    }
    for (std::int64_t ms = kCycleRecords * 1000; ms < kLastMs - kStartMs; ms += 500) {
        if (ms % 1000 == 0) scenario.advance();
        if (StoreResult r = recorder.tick(at(ms)); !r.ok()) return r;
    }
    scenario.advance();
    return save((kLastMs - kStartMs) / 1000);
}

HistoryRow row(const sim::Scenario& scenario, std::int64_t n, std::int64_t first_ms) {
    HistoryRow row;
    row.saved_ms = first_ms + n * 1000;
    row.round = n + 1;
    row.record = record_of_image(scenario.render());
    row.line = LineFigures{22, 0, 551.0};
    return row;
}

std::vector<HistoryEvent> events(const HistoryStore& store, const TimeRange& range) {
    std::vector<HistoryEvent> events;
    store.read_events(range, [&](const HistoryEvent& e) {
        events.push_back(e);
        return true;
    });
    return events;
}

}  // namespace scenario_store
