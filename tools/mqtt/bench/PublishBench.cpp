// What one completed round costs the round loop: the publish_round call
// alone, timed by hand (the worker's and the network's work happens on their
// threads and is not counted), with the broker there and with it away. Each
// round waits for the worker to have taken the last one in, as at a real
// round's pace, so the call meets the worker as it would in the field.
//
//   mqtt_publish_bench             wall time per call
//   valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='MqttPublisher::publish_round*' mqtt_publish_bench
//                                  instructions per call
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/DriverSnapshot.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"
#include "tools/mqtt/MqttPublisher.h"
#include "vorlan/poll_plan.h"

namespace {

constexpr int kRounds = 2000;

void run(benchmark::State& state, bool broker_there) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    if (!broker.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    MqttSettings settings;
    parse_broker_url(broker.url(), settings.broker, error);
    settings.store_path = dir.file("history.db");
    settings.discovery = true;
    settings.statistics_every = 60;
    if (!broker_there) broker.stop();
    MqttPublisher::Hooks hooks;
    hooks.statistics = [] { return std::string(R"({"rounds":60})"); };
    const std::unique_ptr<MqttPublisher> publisher = MqttPublisher::start(settings, hooks, error);
    if (!publisher) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto patient = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    if (broker_there)
        publisher->wait_for([](const PublisherStatus& s) { return s.connected; }, patient());

    DriverSnapshot driver;
    Vorlan_Data_t record{};
    record.update_time = {2024, 3, 7, 9, 5, 2};
    const std::string text = driver.text(record);
    std::int64_t n = 0;
    std::vector<double> calls_us;
    calls_us.reserve(kRounds);
    for (auto _ : state) {
        // A real round's report: a fresh record and its text; two values change.
        ++n;
        const auto ua = static_cast<std::uint16_t>(228 + n % 5);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + VORLAN_FIELD(gen_ua), &ua, 2);
        PublishedRound report;
        report.round = n;
        report.at = {1'709'773'502'000 + n * 1000, n * 1000};
        report.record = record;
        report.snapshot = text;
        report.line = LineFigures{22, 0, 552.1};

        const auto start = std::chrono::steady_clock::now();
        publisher->publish_round(std::move(report));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        calls_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());

        publisher->wait_for([&](const PublisherStatus& s) { return s.rounds == n; }, patient());
    }
    // A loaded machine preempts the caller now and then; the median says what
    // the call itself takes.
    std::sort(calls_us.begin(), calls_us.end());
    const auto at = [&](double share) {
        return calls_us[static_cast<std::size_t>(share * static_cast<double>(calls_us.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = calls_us.back();
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void broker_connected(benchmark::State& state) { run(state, true); }
void broker_away(benchmark::State& state) { run(state, false); }

BENCHMARK(broker_connected)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(broker_away)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
