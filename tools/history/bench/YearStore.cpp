// A store as a host leaves it after DAYS of rounds every STEP seconds,
// ending now: the simulator's scenario, the events a host derives from it,
// saved through the store's own write path an hour of rounds a transaction,
// and thinned as the host thins, a step at a time, as the time goes on.
//   history_year_store --store PATH [--days 365] [--step 2] [--budget SIZE]
// Prints how long each part took and what the store holds at the end.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/history/ByteSize.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/StoreTiers.h"
#include "tools/history/bench/ScenarioRecord.h"
#include "tools/sim/Scenario.h"

namespace {

// Measured on the steady clock, so a change of the system time during a long run does not upset
// the figures.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Status 1 is a failure of the store; main gives 2 for a path that exists already. The message
// goes to standard error, which leaves standard output to the final report.
int fail(const StoreResult& result) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"make a store of DAYS of rounds, thinned as a host thins it"};
    std::string path, budget_text;
    double days = 365;
    int step_s = 2;
    app.add_option("--store", path, "the store to make (must not exist)")->required();
    app.add_option("--days", days, "days of rounds, ending now")->check(CLI::Range(0.01, 3660.0));
    app.add_option("--step", step_s, "seconds between rounds")->check(CLI::Range(1, 3600));
    app.add_option("--budget", budget_text, "the store's size budget (512M, 2G, ...)")
        ->check([](const std::string& t) { return byte_size_problem(t); });
    CLI11_PARSE(app, argc, argv);
    if (std::filesystem::exists(path)) {
        std::fprintf(stderr, "%s exists: remove it first\n", path.c_str());
        return 2;
    }

    HistoryStore store;
    if (StoreResult r = store.open(path, HistoryStore::Mode::write); !r.ok()) return fail(r);
    TierPolicy policy;
    // The option's check has already refused text that is no size. Without --budget the policy
    // keeps its own default, and the report says "none" when that is empty.
    if (!budget_text.empty()) policy.budget_bytes = parse_byte_size(budget_text);
    StoreTiers tiers(store, policy);
    if (StoreResult r = tiers.prepare(); !r.ok()) return fail(r);

    using namespace std::chrono;
    const std::int64_t now_ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // 365 days at 2 s make 15,768,000 rounds. The cast drops a part of a round, so 0.01 days at
    // 3600 s make none and the loop below does not run.
    const auto rounds = static_cast<std::int64_t>(days * 86'400 / step_s);
    // The last round falls one step before now_ms, not on it.
    const std::int64_t first_ms = now_ms - rounds * step_s * 1000;
    // 1800 rounds at 2 s. The division rounds down, so 7 s gives 514 rounds, or 3598 s; the
    // option's limit of 3600 s keeps this at 1 or more, without which no batch would fill.
    const std::int64_t per_batch = 3600 / step_s;  // an hour of rounds

    sim::Scenario scenario(step_s);
    EventDetector detector;
    std::vector<HistoryRow> rows;
    std::vector<std::vector<HistoryEvent>> events;
    std::int64_t event_count = 0, thinned = 0, steps = 0;
    double longest_step_ms = 0, thinning_s = 0;
    StoreSize largest;
    const auto started = steady_clock::now();
    for (std::int64_t i = 0; i < rounds; ++i) {
        scenario.advance();
        HistoryRow row;
        row.saved_ms = first_ms + i * step_s * 1000;
        row.round = i + 1;
        row.record = scenario_record(scenario.render(), row.saved_ms);
        row.line = LineFigures{22, 0, 552.0};
        // One entry is pushed for each row, an empty one too, so that events[k] stays with rows[k]
        // when add_rows takes both.
        events.push_back(detector.record({row.saved_ms, row.saved_ms}, row.record));
        event_count += static_cast<std::int64_t>(events.back().size());
        rows.push_back(row);
        // A batch is written when it is full or when the rounds end; without the second condition
        // a last part of an hour would be lost. 2000 rounds at 2 s are saved as 1800 and then 200.
        if (static_cast<std::int64_t>(rows.size()) < per_batch && i + 1 < rounds) continue;
        std::size_t added = 0, events_added = 0;
        if (StoreResult r = store.add_rows(rows, events, added, events_added); !r.ok())
            return fail(r);
        rows.clear();
        events.clear();
        // The host steps once a round; an hour of rounds has as many chances.
        const auto thinning = steady_clock::now();
        for (std::int64_t n = 0; n < per_batch; ++n) {
            const auto one = steady_clock::now();
            ThinStep done;
            // The time given is that of the batch's last round, not the wall clock, so rows age in
            // the store's time and not in the program's.
            if (StoreResult r = tiers.step(row.saved_ms, done); !r.ok()) return fail(r);
            longest_step_ms = std::max(longest_step_ms, seconds_since(one) * 1e3);
            thinned += done.windows;
            ++steps;
            // A thinning step can give an event of its own, which the detector's count above does
            // not include.
            if (done.event) ++event_count;
            // With nothing left to thin at this time, the rest of the hour's steps would find no
            // work.
            if (!done.more) break;
        }
        thinning_s += seconds_since(thinning);
        StoreSize size;
        if (StoreResult r = tiers.size(size); !r.ok()) return fail(r);
        // Looked at once a batch, after its thinning, so a larger size within a batch is not seen.
        if (size.file_bytes > largest.file_bytes) largest = size;
        // For full batches this holds at each 720th one: at 2 s, first at round 1,296,000, which
        // is 30 days.
        if ((i + 1) % (per_batch * 24 * 30) < per_batch)
            std::fprintf(stderr, "%.0f days in %.0f s, %s\n",
                         static_cast<double>(i + 1) * step_s / 86'400, seconds_since(started),
                         byte_size_text(size.file_bytes).c_str());
    }
    const double took = seconds_since(started);
    StoreSize size;
    if (StoreResult r = tiers.size(size); !r.ok()) return fail(r);
    // In the order they are printed: raw, 1 min, 1 h.
    std::array<std::int64_t, 3> counts{};
    if (StoreResult r = store.count_resolutions({}, counts); !r.ok()) return fail(r);
    // ru_maxrss is the peak of the whole process, in kB on Linux.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "rounds %lld (%.2f days at %d s) in %.1f s: %.0f rounds/s, thinning %.1f s of it\n"
        "events %lld; windows made %lld in %lld steps, the longest step %.1f ms\n"
        "rows: %lld raw, %lld 1 min, %lld 1 h\n"
        "store %s on disk (%lld bytes), largest %s; budget %s; peak RSS %ld kB\n",
        static_cast<long long>(rounds), days, step_s, took, static_cast<double>(rounds) / took,
        thinning_s, static_cast<long long>(event_count), static_cast<long long>(thinned),
        static_cast<long long>(steps), longest_step_ms, static_cast<long long>(counts[0]),
        static_cast<long long>(counts[1]), static_cast<long long>(counts[2]),
        byte_size_text(size.file_bytes).c_str(), static_cast<long long>(size.file_bytes),
        byte_size_text(largest.file_bytes).c_str(),
        policy.budget_bytes ? byte_size_text(*policy.budget_bytes).c_str() : "none",
        usage.ru_maxrss);
    return 0;
}
