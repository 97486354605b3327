// A soak of the plug-in over a faulty line: the bench host polls the simulator
// for many rounds while the simulator gives requests random (seeded) faults.
// Afterwards every saved record is held against what was served for its
// round, the faulted rounds against what the host made of them, and the
// host's memory at the end against its memory early on.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/CliApp.h"
#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/common/PipedChild.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/views/ProgressLine.h"
#include "tools/sim/FaultPlan.h"
#include "tools/sim/ServedLog.h"
#include "tools/sim/SimOptionRows.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/poll_plan.h"

using line::LineRequest;
using line::round_end_text;
using line::RoundEnd;
using line::RoundReport;

namespace {

using clock_type = std::chrono::steady_clock;

// ---------------------------------------------------------------- settings

// The simulator holds a slow answer back in steps of this many milliseconds.
constexpr long kSimStepMs = 10;

// The soak's own options, after gtest has taken its own.
namespace soak_rows {
constexpr char kTimeoutHelp[] =
    "the host's response timeout: the margin of every answer, and what slow answers are timed "
    "from";
constexpr char kSlowHelp[] =
    "delay of a slow answer: after the timeout, so that it breaks its round, and before twice the "
    "timeout less the simulator's 10 ms step, so that it lands while the host waits for the line "
    "to be quiet and is flushed";
constexpr char kFaultRateHelp[] = "probability of a fault for each request, above 0 and below 1";

constexpr NumberRow<long> kRounds{"rounds", "N", 3000, 10, 1000000, "rounds the host polls"};
constexpr NumberRow<long> kTimeoutMs{"timeout", "MS", 50, 1, 60000, kTimeoutHelp};
constexpr NumberRow<long> kSlowMs{
    "slow-ms", "MS", 0, 0, 3600000, kSlowHelp, "half a timeout past it"};
constexpr NumberRow<double> kFaultRate{"fault-rate", "P", 0.02, 0.0, 1.0, kFaultRateHelp};
constexpr NumberRow<double> kStaleRate{
    "stale-rate",
    "P",
    0.0,
    0.0,
    0.5,
    "probability that a request's answer comes twice (--duplicate) or is held back to the next "
    "request (--late), half each"};
constexpr NumberRow<long> kSeed{"seed", "S", 1, 0, UINT32_MAX, "seed of the simulator's draws"};
constexpr NumberRow<long> kRssSlackKib{
    "rss-slack-kib", "K", 256, 0, 1L << 20, "how much the host's VmRSS may grow"};
constexpr FlagRow kNoRssCheck{"no-rss-check", "leave the host's memory unjudged (sanitizers)"};
}  // namespace soak_rows

struct Settings {
    long rounds = soak_rows::kRounds.fallback;
    long timeout_ms = soak_rows::kTimeoutMs.fallback;
    long slow_ms = soak_rows::kSlowMs.fallback;  // 0 until parsed: from the timeout
    double fault_rate = soak_rows::kFaultRate.fallback;
    double stale_rate = soak_rows::kStaleRate.fallback;
    long seed = soak_rows::kSeed.fallback;
    long rss_slack_kib = soak_rows::kRssSlackKib.fallback;
    bool check_rss = true;
};

Settings g_settings;

constexpr std::size_t kPolledBegin = offsetof(Vorlan_Data_t, common_alarm);
constexpr std::size_t kPolledEnd = offsetof(Vorlan_Data_t, update_time);
static_assert(kPolledBegin == 4 && kPolledEnd == 124);

// ---------------------------------------------------------------- processes

// The bench host with its standard error on a pipe, read line by line while
// it runs. It stops its own simulator by pid; this stops the host by pid.
class HostProcess {
public:
    // SIGTERM lets the host stop its simulator before it goes; the pipe stays
    // open meanwhile, so its last lines do not meet a broken pipe. Killed, it
    // stops no simulator: the one it named goes by its pid too.
    ~HostProcess() {
        if (child_.stop(std::chrono::seconds(5)).killed && sim_pid_ > 0) kill(sim_pid_, SIGKILL);
    }

    bool start(const std::vector<std::string>& args, std::string& error) {
        // The snapshot tables go nowhere; the host builds them every round all the same.
        return child_.start(args, STDERR_FILENO,
                            {ChildStream::file(STDIN_FILENO, "/dev/null"),
                             ChildStream::file(STDOUT_FILENO, "/dev/null")},
                            false, error);
    }

    // The next line of its standard error; false at its end or at `deadline`.
    bool next_line(std::string& line, clock_type::time_point deadline) {
        if (child_.next_line(line, deadline) != PipedChild::Read::line) return false;
        static const std::regex sim_line(R"(^simulator .* \(pid (\d+)\) on .*$)");
        std::smatch m;
        if (sim_pid_ <= 0 && std::regex_match(line, m, sim_line)) sim_pid_ = std::stoi(m[1]);
        return true;
    }

    // Its exit status once it has ended by itself; none if it had to be stopped.
    std::optional<int> wait(clock_type::time_point deadline) {
        const auto status = child_.wait(deadline);
        if (!status) return std::nullopt;  // the destructor is for that
        if (!WIFEXITED(*status)) return 128 + (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        return WEXITSTATUS(*status);
    }

    pid_t pid() const { return child_.pid(); }

private:
    PipedChild child_;
    pid_t sim_pid_ = -1;
};

// A "kB" line of /proc/PID/status (VmRSS), in KiB.
std::optional<long> status_kib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- one run

struct RssSample {
    int round = 0;
    long kib = 0;
};

struct SavedRecord {
    std::string name;
    int round = 0;
    std::string bytes;
};

struct SoakRun {
    std::string failure;  // why the run gave nothing to check
    std::optional<int> exit_status;
    std::chrono::milliseconds duration{};
    std::map<int, RoundReport> rounds;  // as the host's progress lines tell them
    int reports = 0;
    std::vector<std::string> odd_reports;  // round numbers out of order or twice
    std::vector<std::string> tail;         // the host's last lines, for failures
    std::map<std::uint64_t, sim::ServedRound> served;
    std::vector<std::string> bad_lines;  // unparsable, or a round served twice
    std::vector<sim::FaultNote> faults;
    std::vector<SavedRecord> saved;
    std::optional<RssSample> rss_early, rss_late;
    long rss_peak = 0;  // largest sample from the early one on
};

void take_report(SoakRun& run, const RoundReport& report, const std::string& line) {
    if (report.number != run.reports + 1) run.odd_reports.push_back(line);
    ++run.reports;
    run.rounds[report.number] = report;
}

template <typename Parse>
void read_log(SoakRun& run, const std::string& path, Parse parse) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!parse(line)) run.bad_lines.push_back(path + ": " + line);
}

// "<YYYYMMDD-HHMMSS.mmm>-<round>.rec"
std::optional<int> round_of(const std::string& name) {
    static const std::regex form(R"(^\d{8}-\d{6}\.\d{3}-(\d+)\.rec$)");
    std::smatch m;
    if (!std::regex_match(name, m, form)) return std::nullopt;
    return std::stoi(m[1]);
}

// The requests whose answers come twice or late: listed, from a generator of
// the soak's own seeded apart from the simulator's draws, over as many
// requests as the rounds can take.
std::vector<std::pair<std::string, std::string>> stale_lists(const Settings& s) {
    std::string duplicate, late;
    if (s.stale_rate <= 0) return {};
    std::mt19937 prng(static_cast<std::uint32_t>(s.seed) ^ 0x5A5A5A5Au);
    const long requests = s.rounds * kPollSteps;
    for (long request = 1; request <= requests; ++request) {
        const double u = static_cast<double>(prng()) / 4294967296.0;
        if (u >= s.stale_rate) continue;
        std::string& list = u < s.stale_rate / 2 ? duplicate : late;
        list += (list.empty() ? "" : ",") + std::to_string(request);
    }
    return {{"--duplicate", duplicate}, {"--late", late}};
}

SoakRun run_soak(const Settings& s) {
    SoakRun run;
    TempDir dir;
    const std::pair<const char*, std::string> options[] = {
        {"--plugin", VORLAN_PLUGIN_PATH},
        {"--sim", VORLAN_SIM_PATH},
        {"--rounds", std::to_string(s.rounds)},
        {"--interval", "0"},
        {"--timeout", std::to_string(s.timeout_ms)},
        // Every fault is to break its round where it hit, so none is asked again.
        {"--retries", "0"},
        {"--slow-ms", std::to_string(s.slow_ms)},
        {"--fault-rate", std::to_string(s.fault_rate)},
        {"--seed", std::to_string(s.seed)},
        {"--history-dir", dir.file("history")},
        {"--served-log", dir.file("served.log")},
    };
    std::vector<std::string> args = {VORLAN_HOST_PATH, "simulate"};
    for (const auto& [name, value] : options) args.insert(args.end(), {name, value});
    for (const auto& [name, list] : stale_lists(s))
        if (!list.empty()) args.insert(args.end(), {name, list});
    // The host passes on what follows "--" to the simulator as it is.
    args.insert(args.end(), {"--", "--fault-log", dir.file("faults.log")});

    // Far beyond what the rounds take, even each broken: only a hang gets here.
    const auto limit = std::chrono::seconds(60) +
                       s.rounds * std::chrono::milliseconds(4 * s.timeout_ms + s.slow_ms + 20);
    const auto started = clock_type::now();
    const auto deadline = started + limit;
    HostProcess host;
    if (!host.start(args, run.failure)) return run;

    const long early_round = std::max(1L, s.rounds / 10);
    std::string line;
    while (host.next_line(line, deadline)) {
        run.tail.push_back(line);
        if (run.tail.size() > 20) run.tail.erase(run.tail.begin());
        const auto report = parse_progress_line(line);
        if (!report) continue;
        take_report(run, *report, line);
        // From the early sample on, every round; the last one that the host
        // still answers for is the late sample.
        if (run.reports < early_round) continue;
        const auto rss = status_kib(host.pid(), "VmRSS");
        if (!rss) continue;
        if (!run.rss_early) run.rss_early = RssSample{run.reports, *rss};
        run.rss_late = RssSample{run.reports, *rss};
        run.rss_peak = std::max(run.rss_peak, *rss);
    }
    run.exit_status = host.wait(deadline);
    run.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - started);
    if (!run.exit_status) {
        run.failure =
            "vorlan-host did not finish within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
        return run;
    }

    read_log(run, dir.file("served.log"), [&](const std::string& text) {
        const auto round = sim::parse_served(text);
        return round && run.served.emplace(round->round, *round).second;
    });
    read_log(run, dir.file("faults.log"), [&](const std::string& text) {
        const auto note = sim::parse_fault(text);
        if (note) run.faults.push_back(*note);
        return note.has_value();
    });
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("history"), ec)) {
        SavedRecord record;
        record.name = entry.path().filename().string();
        record.round = round_of(record.name).value_or(0);
        std::ifstream in(entry.path(), std::ios::binary);
        record.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        run.saved.push_back(std::move(record));
    }
    if (ec) run.failure = dir.file("history") + ": " + ec.message();
    std::sort(run.saved.begin(), run.saved.end(),
              [](const SavedRecord& a, const SavedRecord& b) { return a.round < b.round; });
    return run;
}

// ---------------------------------------------------------------- judging

// How the host must say a request with this fault broke its round: the end,
// and for an exception its code.
struct FaultEnd {
    RoundEnd end;
    int exception_code;
};

std::optional<FaultEnd> host_end(sim::FaultKind kind) {
    switch (kind) {
        case sim::FaultKind::drop:
        case sim::FaultKind::slow:
        case sim::FaultKind::late:
            return FaultEnd{RoundEnd::timeout, 0};
        case sim::FaultKind::duplicate:
            // The copy comes within the silence that must follow an answer.
            return FaultEnd{RoundEnd::bad_frame, 0};
        case sim::FaultKind::bad_crc:
            return FaultEnd{RoundEnd::bad_crc, 0};
        case sim::FaultKind::exception:
            // The simulator's default exception: the soak gives it no other.
            return FaultEnd{RoundEnd::exception, sim_rows::kExceptionCode.fallback};
        case sim::FaultKind::none:
        case sim::FaultKind::wrong_echo:
        case sim::FaultKind::wrong_slave:
        case sim::FaultKind::wrong_function:
        case sim::FaultKind::truncated:
        case sim::FaultKind::trailing_garbage:
        case sim::FaultKind::sentinel:
        case sim::FaultKind::hang_up:
            return std::nullopt;  // no fault the soak draws
    }
    return std::nullopt;
}

std::string fault_end_text(const std::optional<FaultEnd>& expected) {
    if (!expected) return "(no fault the soak draws)";
    std::string text = round_end_text(expected->end);
    if (expected->end == RoundEnd::exception)
        text += " " + std::to_string(expected->exception_code);
    return text;
}

// How the host names the read of a poll step.
std::string read_name(const PollStep& step) {
    return LineRequest{step.kind == AnswerKind::bits ? LineRequest::Kind::read_bits
                                                     : LineRequest::Kind::read_registers,
                       step.address,
                       step.count,
                       {}}
        .describe();
}

// How the host names the read the simulator logged; empty for a request
// outside the poll plan.
std::string read_name(const sim::FaultNote& note) {
    for (const PollStep& step : kPollPlan) {
        const int reading =
            step.kind == AnswerKind::bits ? MODBUS_FC_READ_COILS : MODBUS_FC_READ_HOLDING_REGISTERS;
        if (note.function == reading && note.address == step.address && note.count == step.count)
            return read_name(step);
    }
    return {};
}

// The poll step whose block holds record byte `at`.
int step_at(std::size_t at) {
    for (int i = 0; i < kPollSteps; ++i)
        if (at >= kPollPlan[i].offset && at < kPollPlan[i].offset + kPollPlan[i].size()) return i;
    return -1;
}

std::string polled_bytes(const RecordBytes& record) {
    return std::string(record.begin() + kPolledBegin, record.begin() + kPolledEnd);
}

// Thousands of rounds can go wrong the same way: a test names the first few
// and counts the rest.
class Problems {
public:
    explicit Problems(const char* what) : what_(what) {}
    ~Problems() {
        if (count_ == 0) return;
        ADD_FAILURE() << count_ << " " << what_ << ":" << text_
                      << (count_ > kShown ? "\n  ..." : "");
    }
    void add(const std::string& problem) {
        if (++count_ <= kShown) text_ += "\n  " + problem;
    }

private:
    static constexpr int kShown = 10;
    const char* what_;
    int count_ = 0;
    std::string text_;
};

class Soak : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new SoakRun(run_soak(g_settings));
        print_figures(*run_);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(run_->failure.empty()) << run_->failure << host_tail(); }

    static std::string host_tail() {
        std::string text = "\nlast lines of vorlan-host:";
        for (const std::string& line : run_->tail) text += "\n  " + line;
        return text;
    }

    static std::set<std::uint64_t> faulted_rounds(const SoakRun& run) {
        std::set<std::uint64_t> rounds;
        for (const sim::FaultNote& note : run.faults) rounds.insert(note.round);
        return rounds;
    }

    static void print_figures(const SoakRun& run);

    static SoakRun* run_;
};

SoakRun* Soak::run_ = nullptr;

void Soak::print_figures(const SoakRun& run) {
    const Settings& s = g_settings;
    std::printf(
        "soak: %ld rounds asked, timeout %ld ms, slow answers %ld ms, fault rate %g, stale rate "
        "%g, "
        "seed %ld\n",
        s.rounds, s.timeout_ms, s.slow_ms, s.fault_rate, s.stale_rate, s.seed);
    if (!run.failure.empty()) return;
    const auto faulted = faulted_rounds(run);
    long requests = 0;
    int completed = 0, unfaulted_breaks = 0;
    for (const auto& [number, round] : run.rounds) {
        requests += round.requests;
        completed += round.completed();
        unfaulted_breaks +=
            !round.completed() && !faulted.count(static_cast<std::uint64_t>(number));
    }
    std::printf("soak: %d rounds reported, %d completed, %d not; %ld requests; %zu records saved\n",
                run.reports, completed, run.reports - completed, requests, run.saved.size());
    std::map<sim::FaultKind, int> by_kind;
    for (const sim::FaultNote& note : run.faults) ++by_kind[note.kind];
    std::string kinds;
    for (const sim::FaultRow& row : sim::kFaultRows) {
        if (!row.drawn && by_kind[row.kind] == 0) continue;
        kinds += std::string(kinds.empty() ? "" : ", ") + row.option + " " +
                 std::to_string(by_kind[row.kind]);
    }
    std::printf(
        "soak: %zu faults (%s), %.2f%% of requests, in %zu rounds; %d rounds broke without one\n",
        run.faults.size(), kinds.c_str(),
        requests ? 100.0 * static_cast<double>(run.faults.size()) / static_cast<double>(requests)
                 : 0.0,
        faulted.size(), unfaulted_breaks);
    std::printf("soak: duration %.1f s, vorlan-host exit status %d\n",
                static_cast<double>(run.duration.count()) / 1000.0, run.exit_status.value_or(-1));
    if (run.rss_early && run.rss_late)
        std::printf(
            "soak: vorlan-host VmRSS %ld KiB at round %d, %ld KiB at round %d (largest in between "
            "%ld KiB)\n",
            run.rss_early->kib, run.rss_early->round, run.rss_late->kib, run.rss_late->round,
            run.rss_peak);
    std::fflush(stdout);
}

TEST_F(Soak, EveryRoundIsReportedAndServedOnce) {
    const SoakRun& run = *run_;
    // 1: some round did not complete, which the faults see to.
    EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 1)
        << "exit status " << *run.exit_status << host_tail();
    EXPECT_EQ(run.reports, g_settings.rounds) << host_tail();
    {
        Problems odd("progress lines out of order");
        for (const std::string& line : run.odd_reports) odd.add(line);
        Problems bad("log lines that do not parse or repeat a round");
        for (const std::string& line : run.bad_lines) bad.add(line);
    }

    // The simulator counts a round at each read of coils 0-7, the host at each
    // round it starts: the numbers are the same rounds.
    ASSERT_EQ(run.served.size(), static_cast<std::size_t>(g_settings.rounds));
    EXPECT_EQ(run.served.begin()->first, 1u);
    EXPECT_EQ(run.served.rbegin()->first, static_cast<std::uint64_t>(g_settings.rounds));
}

TEST_F(Soak, OnlyCompletedRoundsAreSavedEachOnce) {
    const SoakRun& run = *run_;
    const auto completed =
        std::count_if(run.rounds.begin(), run.rounds.end(),
                      [](const auto& round) { return round.second.completed(); });
    EXPECT_EQ(run.saved.size(), static_cast<std::size_t>(completed));

    Problems problems("history files out of place");
    std::map<int, std::string> by_round;
    for (const SavedRecord& record : run.saved) {
        if (record.round == 0) {
            problems.add(record.name + ": no round in the name");
            continue;
        }
        const auto [it, fresh] = by_round.emplace(record.round, record.name);
        if (!fresh)
            problems.add(record.name + ": round " + std::to_string(record.round) + " also in " +
                         it->second);
        const auto reported = run.rounds.find(record.round);
        if (reported == run.rounds.end() || !reported->second.completed())
            problems.add(record.name + ": round " + std::to_string(record.round) +
                         " did not complete");
    }
    for (const auto& [number, round] : run.rounds)
        if (round.completed() && !by_round.count(number))
            problems.add("round " + std::to_string(number) + " completed and saved nothing");
}

TEST_F(Soak, SavedRecordsHoldWhatWasServedForTheirRound) {
    const SoakRun& run = *run_;
    Problems problems("records unlike what was served for their round");
    for (const SavedRecord& record : run.saved) {
        if (record.bytes.size() != sizeof(Vorlan_Data_t)) {
            problems.add(record.name + ": " + std::to_string(record.bytes.size()) + " bytes");
            continue;
        }
        const auto served = run.served.find(static_cast<std::uint64_t>(record.round));
        if (served == run.served.end()) {
            problems.add(record.name + ": round never served");
            continue;
        }
        const std::string want = polled_bytes(expected_record(served->second.image));
        const std::string got = record.bytes.substr(kPolledBegin, kPolledEnd - kPolledBegin);
        if (got == want) continue;

        // Which round it holds instead, if any, tells a shift from garbage.
        const auto at =
            static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin()).first -
                                     got.begin()) +
            kPolledBegin;
        std::string alike;
        for (const auto& [number, other] : run.served)
            if (polled_bytes(expected_record(other.image)) == got)
                alike += " " + std::to_string(number);
        problems.add(record.name + ": first wrong byte " + std::to_string(at) + " (step " +
                     std::to_string(step_at(at) + kFirstPollTag) + ")" +
                     (alike.empty() ? ", like no served round" : ", like served round" + alike));
    }
}

TEST_F(Soak, FaultedRoundsBreakAtTheFaultedStep) {
    const SoakRun& run = *run_;
    std::set<int> saved;
    for (const SavedRecord& record : run.saved) saved.insert(record.round);

    Problems problems("faults that did not break their round as they should");
    std::set<std::uint64_t> faulted;
    for (const sim::FaultNote& note : run.faults) {
        std::string fault = sim::format_fault(note);
        fault.pop_back();
        // Each fault breaks its round, so it is the round's only one.
        if (!faulted.insert(note.round).second)
            problems.add(fault + ": a second fault in its round");
        const int round = static_cast<int>(note.round);
        if (saved.count(round)) problems.add(fault + ": the round was saved");
        const auto reported = run.rounds.find(round);
        if (reported == run.rounds.end()) {
            problems.add(fault + ": the round was not reported");
            continue;
        }
        const RoundReport& host = reported->second;
        const auto expected = host_end(note.kind);
        if (!expected || host.end != expected->end || host.request_number != note.request ||
            host.request != read_name(note) || host.exception_code != expected->exception_code)
            problems.add(fault + ": the host says \"" + round_cause(host) + "\", not " +
                         fault_end_text(expected) + " at request " + std::to_string(note.request) +
                         ", " + read_name(note));
    }

    // A late answer comes in front of the next round's first answer, which
    // breaks that round at its first step.
    std::set<std::uint64_t> after_late;
    for (const sim::FaultNote& note : run.faults)
        if (note.kind == sim::FaultKind::late) after_late.insert(note.round + 1);
    for (const std::uint64_t number : after_late) {
        const auto reported = run.rounds.find(static_cast<int>(number));
        if (reported == run.rounds.end()) continue;  // the run ended first
        const RoundReport& host = reported->second;
        if (host.end != RoundEnd::bad_frame || host.request != read_name(kPollPlan[0]))
            problems.add("round " + std::to_string(number) +
                         " after a late answer: the host says \"" + round_cause(host) +
                         "\", not bad frame at " + read_name(kPollPlan[0]));
    }

    // A round may also break on a timeout of the line itself (the machine
    // busy for a moment), never for any other reason.
    Problems others("rounds that broke for no fault, not on a timeout");
    for (const auto& [number, host] : run.rounds)
        if (!host.completed() && !faulted.count(static_cast<std::uint64_t>(number)) &&
            !after_late.count(static_cast<std::uint64_t>(number)) && host.end != RoundEnd::timeout)
            others.add("round " + std::to_string(number) + ": " + round_cause(host));
}

TEST_F(Soak, HostMemoryDoesNotGrow) {
    if (!g_settings.check_rss) GTEST_SKIP() << "not measured in this build";
    const SoakRun& run = *run_;
    ASSERT_TRUE(run.rss_early && run.rss_late) << "no VmRSS sample of vorlan-host";
    // The late sample is of the last round the host still answered for.
    EXPECT_GE(run.rss_late->round, g_settings.rounds * 9 / 10);
    EXPECT_LE(run.rss_late->kib - run.rss_early->kib, g_settings.rss_slack_kib)
        << "VmRSS " << run.rss_early->kib << " KiB at round " << run.rss_early->round << ", "
        << run.rss_late->kib << " KiB at round " << run.rss_late->round;
}

// ---------------------------------------------------------------- options

// The soak's own options, after gtest has taken its own: the exit status if
// it is to end now, else nothing.
std::optional<int> parse_settings(int argc, char** argv, Settings& s) {
    CLI::App app{"The bench host against the simulator on a faulty line.", "soak_test"};
    cli_rows::add(app, soak_rows::kRounds, s.rounds);
    cli_rows::add(app, soak_rows::kTimeoutMs, s.timeout_ms);
    cli_rows::add(app, soak_rows::kSlowMs, s.slow_ms);
    cli_rows::add(app, soak_rows::kFaultRate, s.fault_rate);
    cli_rows::add(app, soak_rows::kStaleRate, s.stale_rate);
    cli_rows::add(app, soak_rows::kSeed, s.seed);
    cli_rows::add(app, soak_rows::kRssSlackKib, s.rss_slack_kib);
    bool no_rss_check = false;
    cli_rows::add(app, soak_rows::kNoRssCheck, no_rss_check);
    if (const auto done = cli_app::parse(app, argc, argv, std::cout, std::cerr)) return done;
    s.check_rss = !no_rss_check;
    if (s.slow_ms == 0) s.slow_ms = s.timeout_ms * 3 / 2 - kSimStepMs / 2;
    const char* wrong = !(s.fault_rate > 0 && s.fault_rate < 1)
                            ? "--fault-rate is not above 0 and below 1"
                        : !(s.slow_ms > s.timeout_ms && s.slow_ms + kSimStepMs < 2 * s.timeout_ms)
                            ? "--slow-ms is not between the timeout and twice it less 10 ms"
                            : nullptr;
    if (wrong == nullptr) return std::nullopt;
    std::cerr << wrong << "\n";
    return exit_status(ExitCode::usage);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto done = parse_settings(argc, argv, g_settings)) return *done;
    return RUN_ALL_TESTS();
}
