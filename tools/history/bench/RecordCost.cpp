// What a host's recorder spends on each record it stores: the simulator's
// scenario a round every STEP seconds, each record handed to
// HistoryRecorder::saved as the host hands it (events derived, the duties
// followed when planned, the record saved), every call timed alone.
//   history_record_cost --store PATH [--records 3000] [--service-hours H]
//                       [--slaves N] [--group ROUNDS]
// Prints the 10th, 50th and 90th percentile of a call, in µs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/history/DutyPlan.h"
#include "tools/history/HistoryRecorder.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/bench/ScenarioRecord.h"
#include "tools/sim/Scenario.h"

namespace {

// Gives main its exit status, so a failure can be printed and returned in one statement.
int fail(const StoreResult& result) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    return 1;
}

// Takes a copy because nth_element reorders it. `p` must lie between 0 and 1. The rank is rounded
// down with no interpolation: for 3000 values and p = 0.9, 0.9 * 2999 = 2699.1 gives index 2699.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"the cost of each record a host's recorder stores"};
    std::string path;
    int records = 3000, slaves = 1, group = 1, step_s = 1;
    double service_hours = 0;
    app.add_option("--store", path, "the store to make (must not exist)")->required();
    app.add_option("--records", records, "records stored, of all controllers together")
        ->check(CLI::Range(1, 10'000'000));
    app.add_option("--service-hours", service_hours, "a service plan of this many hours; 0: none")
        ->check(CLI::Range(0.0, 1e6));
    app.add_option("--slaves", slaves, "controllers, a recorder each, taking turns")
        ->check(CLI::Range(1, 32));
    app.add_option("--group", group, "records a commit (the host's --history-commit-rounds)")
        ->check(CLI::Range(1, 100'000));
    app.add_option("--step", step_s, "scenario seconds between rounds")->check(CLI::Range(1, 3600));
    CLI11_PARSE(app, argc, argv);
    // An old store is refused rather than added to, so a measurement starts from an empty one.
    if (std::filesystem::exists(path)) {
        std::fprintf(stderr, "%s exists: remove it first\n", path.c_str());
        return 2;
    }

    HistoryStore store;
    if (StoreResult r = store.open(path, HistoryStore::Mode::write); !r.ok()) return fail(r);
    using namespace std::chrono;
    const std::int64_t start_ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    DutyPlan plan;
    // Without hours the plan stays empty, and plan_duties below is still called with it. 500 hours
    // become an interval of 1,800,000 s with `soon_s` a tenth of that, 180,000 s.
    if (service_hours > 0) {
        ServicePlan service;
        service.interval_s = static_cast<std::int64_t>(service_hours * 3600);
        service.soon_s = service.interval_s / 10;
        plan.service = service;
    }
    // One recorder for each controller, numbered from 1, all writing to the one store. The store
    // is declared before them and so is destroyed after them.
    std::vector<std::unique_ptr<HistoryRecorder>> recorders;
    for (int slave = 1; slave <= slaves; ++slave) {
        recorders.push_back(
            std::make_unique<HistoryRecorder>(store, EventDetector::Options{}, nullptr, slave));
        if (StoreResult r = recorders.back()->plan_duties(plan, start_ms); !r.ok()) return fail(r);
    }

    sim::Scenario scenario(step_s);
    std::vector<double> took_us;
    took_us.reserve(static_cast<std::size_t>(records));
    for (int i = 0; i < records; ++i) {
        // The scenario moves on once all controllers have had their turn, so those of one round
        // store the same state. With 3 slaves, records 0 to 2 are round 1 at start_ms, and record
        // 3 opens round 2 one step later.
        if (i % slaves == 0) scenario.advance();
        const std::int64_t at_ms = start_ms + static_cast<std::int64_t>(i / slaves) * step_s * 1000;
        const Vorlan_Data_t record = scenario_record(scenario.render(), at_ms);
        // A group is opened before the clock starts and closed after it stops, so the samples hold
        // the `saved` calls alone. With a group of 1 none is opened.
        if (group > 1 && i % group == 0)
            if (StoreResult r = store.begin_group(); !r.ok()) return fail(r);
        const auto before = steady_clock::now();
        const StoreResult r = recorders[static_cast<std::size_t>(i % slaves)]->saved(
            {at_ms, at_ms}, i / slaves + 1, reinterpret_cast<const unsigned char*>(&record),
            sizeof record, LineFigures{22, 0, 552.0});
        // The clock is read before push_back runs, so keeping the sample is not part of it.
        took_us.push_back(duration<double, std::micro>(steady_clock::now() - before).count());
        if (!r.ok()) return fail(r);
        if (group > 1 && (i + 1) % group == 0)
            if (StoreResult e = store.end_group(); !e.ok()) return fail(e);
    }
    // Closes a last group left short: 3000 records in groups of 700 leave 200 after the fourth
    // commit. Without this they would still be waiting in an open group.
    if (StoreResult r = store.end_group(); !r.ok()) return fail(r);
    std::printf(
        "records %d (%d controller(s), %d a commit, service plan %s): "
        "%.1f / %.1f / %.1f µs a record (10th, 50th, 90th percentile)\n",
        records, slaves, group, plan.service ? "yes" : "none", percentile(took_us, 0.1),
        percentile(took_us, 0.5), percentile(took_us, 0.9));
    return 0;
}
