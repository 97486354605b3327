// Wall-clock cost of the driver's operations on a host that does nothing.
// The driver's log lines go to /dev/null; results go to standard output
// (or, with --benchmark_out, to a file in any of the library's formats).
#include <benchmark/benchmark.h>

#include <atomic>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "tests/bench/Operations.h"
#include "tests/bench/QuietStdout.h"
#include "tests/bench/SecondThread.h"

namespace {

void measure(benchmark::State& state, const Operation& operation) {
    BenchDriver bench;
    try {
        operation.prepare(bench);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<long> rounds_alongside{0};
    std::thread rounds;
    if (operation.rounds_alongside) {
        rounds = std::thread([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                bench.round();
                rounds_alongside.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    for (auto _ : state) {
        if (operation.between) {
            state.PauseTiming();
            operation.between(bench);
            state.ResumeTiming();
        }
        operation.run(bench);
    }

    stop = true;
    if (rounds.joinable()) {
        rounds.join();
        state.SetLabel(std::to_string(rounds_alongside.load()) + " rounds alongside");
    }
    try {
        operation.check(bench);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QuietStdout quiet;
    const SecondThread second_thread;

    for (std::size_t i = 0; i < kOperationCount; ++i)
        benchmark::RegisterBenchmark(kOperations[i].name, measure, std::cref(kOperations[i]));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&quiet.report());
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
