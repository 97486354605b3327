// What the driver's operations cost, in forms that do not depend on the
// machine's load: instructions under callgrind, heap held, and the line time
// of a round. scripts/bench-budgets.sh runs it and checks the figures.
//
//   vorlan_cost list                 operations: name, description
//   vorlan_cost callgrind [--quick] [CLOCK]
//                                    under valgrind --tool=callgrind
//                                    --collect-atstart=no: one dump per
//                                    operation, "op=NAME n=RUNS"
//   vorlan_cost heap                 heap held by one driver, in bytes
//   vorlan_cost line                 the physical minimum of one round
//   vorlan_cost time NAME RUNS [CLOCK]    nanoseconds per run (for emulators)
//   vorlan_cost repeat NAME RUNS [CLOCK]  the runs alone, for an outside counter
//
// CLOCK is how the driver's local clock moves: same-second (the default,
// the real clock) or new-second (another second at every reading, so that every
// call converts a second of its own). Every mode runs with a second thread
// started, as in the host.
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// A target without valgrind's headers: the callgrind mode is refused.
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(what) (void)(what)
#endif

#include "tests/bench/Operations.h"
#include "tests/bench/QuietStdout.h"
#include "tests/bench/SecondThread.h"
#include "vorlan/command_codes.h"
#include "vorlan/poll_plan.h"

namespace {

const Operation* find_operation(std::string_view name) {
    for (std::size_t i = 0; i < kOperationCount; ++i)
        if (name == kOperations[i].name) return &kOperations[i];
    return nullptr;
}

// Runs under the same conditions as vorlan_bench: warmed up, and with rounds
// on another thread where the operation asks for them.
class Session {
public:
    Session(const Operation& operation, LocalClock clock) : operation_(operation), bench_(clock) {
        operation_.prepare(bench_);
        for (int i = 0; i < kWarmUp; ++i) once([] {}, [] {});
        operation_.check(bench_);
        if (operation_.rounds_alongside) {
            rounds_ = std::thread([this] {
                while (!stop_.load(std::memory_order_relaxed)) bench_.round();
            });
        }
    }

    ~Session() {
        stop_ = true;
        if (rounds_.joinable()) rounds_.join();
    }

    // One run, with `start` and `stop` around the operation alone.
    template <class Start, class Stop>
    void once(Start&& start, Stop&& stop) {
        if (operation_.between) operation_.between(bench_);
        start();
        operation_.run(bench_);
        stop();
    }

    void check() { operation_.check(bench_); }

private:
    static constexpr int kWarmUp = 3;

    const Operation& operation_;
    BenchDriver bench_;
    std::atomic<bool> stop_{false};
    std::thread rounds_;
};

int runs_for(const Operation& operation, bool quick) {
    // Rebuilds are the dear ones; everything else is cheap to repeat.
    const int runs = operation.between ? 200 : 2000;
    return quick ? runs / 10 : runs;
}

int count_instructions(std::ostream& report, bool quick, LocalClock clock) {
    if (!RUNNING_ON_VALGRIND) {
        std::cerr << "vorlan_cost callgrind: run it under valgrind --tool=callgrind "
                     "--collect-atstart=no\n";
        return 2;
    }
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        const Operation& operation = kOperations[i];
        const int runs = runs_for(operation, quick);
        Session session(operation, clock);
        // Collection is switched for this thread only: rounds on another
        // thread run uncounted.
        CALLGRIND_ZERO_STATS;
        for (int n = 0; n < runs; ++n)
            session.once([] { CALLGRIND_TOGGLE_COLLECT; }, [] { CALLGRIND_TOGGLE_COLLECT; });
        const std::string label =
            std::string("op=") + operation.name + " n=" + std::to_string(runs);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
        session.check();
        report << operation.name << ' ' << runs << '\n';
    }
    return 0;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap in use counts freed chunks that sit in the thread's cache as in
// use; without the cache it counts exactly the live chunks, headers included.
bool heap_counts_exactly(char** argv) {
    constexpr char kNoCache[] = "glibc.malloc.tcache_count=0";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, kNoCache)) return true;
    if (std::getenv("VORLAN_COST_REEXEC")) return false;
    const std::string value = tunables ? std::string(tunables) + ":" + kNoCache : kNoCache;
    setenv("GLIBC_TUNABLES", value.c_str(), 1);
    setenv("VORLAN_COST_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
    return false;
}

int measure_heap(std::ostream& report) {
    static std::array<char, 64 * 1024> out;
    BenchSeam seam;
    BenchController controller;
    int retlen = 0;
    auto snapshot = [&](Vorlan& driver) {
        return driver.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                      static_cast<int>(out.size()), retlen);
    };

    // First uses that allocate for good elsewhere: the stream buffer of
    // standard output, the time zone, the JSON library's statics.
    {
        BenchDriver warm;
        warm.round();
        snapshot(*warm.driver);
    }

    const std::size_t base = heap_in_use();
    auto driver = std::make_unique<VorlanProbe>();
    const std::size_t constructed = heap_in_use() - base;
    driver->clock_.local_now = &new_second_local_now;
    AttachHostSeam(*driver, &seam);
    driver->InitV(nullptr, 1, Json::Value(Json::objectValue));
    run_round(*driver, seam, controller);
    const std::size_t after_round = heap_in_use() - base;
    if (snapshot(*driver) != 0) throw std::logic_error("801 failed");
    const std::size_t after_snapshot = heap_in_use() - base;
    const int text_length = retlen;
    // Later rounds overwrite the document in place: the figure must stay.
    for (int i = 0; i < 3; ++i) {
        run_round(*driver, seam, controller);
        snapshot(*driver);
    }
    const std::size_t after_more_rounds = heap_in_use() - base;
    driver.reset();
    const std::size_t after_delete = heap_in_use() - base;

    report << "object_size " << sizeof(Vorlan) << '\n'
           << "heap_constructed " << constructed << '\n'
           << "heap_after_round " << after_round << '\n'
           << "heap_after_snapshot " << after_snapshot << '\n'
           << "heap_after_more_rounds " << after_more_rounds << '\n'
           << "heap_after_delete " << after_delete << '\n'
           << "snapshot_text_length " << text_length << '\n';
    return 0;
}

// The physical minimum of one round on the line: every request frame and its
// answer frame, and the 3.5-character silence that ends each frame; no time
// for the controller to turn round. Rounds follow each other, so each of the
// round's frames has its one silence.
int line_time(std::ostream& report) {
    constexpr int kBaud = 9600;
    constexpr int kBitsPerCharacter = 10;  // 8N1: start, 8 data, stop
    constexpr double kSilenceCharacters = 3.5;
    constexpr int kRequestFrame = 8;    // slave, fc, address, count, CRC
    constexpr int kAnswerOverhead = 5;  // slave, fc, byte count, CRC

    int request_bytes = 0;
    int answer_bytes = 0;
    for (const PollStep& step : kPollPlan) {
        request_bytes += kRequestFrame;
        const int data = step.kind == AnswerKind::bits ? (step.count + 7) / 8 : 2 * step.count;
        answer_bytes += kAnswerOverhead + data;
    }
    const int frames = 2 * kPollSteps;
    const double characters = request_bytes + answer_bytes + frames * kSilenceCharacters;
    const double seconds = characters * kBitsPerCharacter / kBaud;

    report << "line_requests " << kPollSteps << '\n'
           << "line_request_bytes " << request_bytes << '\n'
           << "line_answer_bytes " << answer_bytes << '\n'
           << "line_silence_characters " << frames * kSilenceCharacters << '\n'
           << "line_characters " << characters << '\n'
           << "line_seconds " << seconds << '\n';
    return 0;
}

int time_runs(std::ostream& report, const Operation& operation, int runs, LocalClock local_clock) {
    Session session(operation, local_clock);
    using clock = std::chrono::steady_clock;
    clock::duration total{};
    clock::time_point start;
    for (int n = 0; n < runs; ++n)
        session.once([&] { start = clock::now(); }, [&] { total += clock::now() - start; });
    session.check();
    const double ns = std::chrono::duration<double, std::nano>(total).count() / runs;
    report << operation.name << ' ' << ns << '\n';
    return 0;
}

int repeat_runs(const Operation& operation, int runs, LocalClock clock) {
    Session session(operation, clock);
    for (int n = 0; n < runs; ++n) session.once([] {}, [] {});
    session.check();
    return 0;
}

int usage() {
    std::cerr << "usage: vorlan_cost list | callgrind [--quick] [CLOCK] | heap | line |\n"
                 "                   time NAME RUNS [CLOCK] | repeat NAME RUNS [CLOCK]\n"
                 "       CLOCK: same-second (default) or new-second\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    if (mode == "heap" && !heap_counts_exactly(argv)) {
        std::cerr << "vorlan_cost heap: glibc's thread cache could not be switched off\n";
        return 2;
    }

    QuietStdout quiet;
    std::ostream& report = quiet.report();
    const SecondThread second_thread;
    // A trailing CLOCK argument, where the mode takes one.
    std::vector<std::string_view> args(argv + 2, argv + argc);
    LocalClock clock = LocalClock::same_second;
    if (!args.empty() && parse_local_clock(std::string(args.back()), clock)) args.pop_back();
    try {
        if (mode == "list") {
            for (std::size_t i = 0; i < kOperationCount; ++i)
                report << kOperations[i].name << '\t' << kOperations[i].what << '\n';
            return 0;
        }
        if (mode == "callgrind" && args.size() <= 1) {
            const bool quick = args.size() == 1 && args[0] == "--quick";
            if (args.size() == 1 && !quick) return usage();
            return count_instructions(report, quick, clock);
        }
        if (mode == "heap") return measure_heap(report);
        if (mode == "line") return line_time(report);
        if ((mode == "time" || mode == "repeat") && args.size() == 2) {
            const Operation* operation = find_operation(args[0]);
            const int runs = std::atoi(std::string(args[1]).c_str());
            if (operation == nullptr || runs < 1) return usage();
            return mode == "time" ? time_runs(report, *operation, runs, clock)
                                  : repeat_runs(*operation, runs, clock);
        }
    } catch (const std::exception& e) {
        std::cerr << "vorlan_cost " << mode << ": " << e.what() << '\n';
        return 1;
    }
    return usage();
}
