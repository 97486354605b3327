// How far a site can trust its events on a poor line: the bench host runs
// the simulator's scenario, dated in scenario time, once on a clean line and
// once on a faulty one with the same seed, with the default confirmation
// delays and with none, and the faulty runs' events are judged against the
// clean ones' (EventTruth.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ChildProcess.h"
#include "tools/common/CliApp.h"
#include "tools/common/ExitCode.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/bench/EventTruth.h"
#include "tools/sim/FaultPlan.h"

namespace {

constexpr const char* kDetails =
    "Runs `vorlan-host simulate --scenario-time` four times: on a clean line and on the\n"
    "faulty one (the same scenario and seed), each with the default confirmation delays\n"
    "and with none (--no-confirm). Each faulty run's events are judged against its clean\n"
    "twin's, which are the scenario's truth:\n"
    "  events pair by kind, signal and value (a state's from and to), in order: a clean\n"
    "  event's twin is the first faulty event of the same key that began at or after it\n"
    "  and before the key's next clean event began; a clean event without one is missed,\n"
    "  a faulty event that is no twin (the line's own loss included) is false.\n"
    "  Lateness: the twin's confirmation after the clean one's, allowed up to the event's\n"
    "  confirmation delay plus one round.\n"
    "Of the false, missed and late events, \"of down\" counts those (late ones by their\n"
    "clean twin) from a round before a line-down time to two rounds past its end: a moment\n"
    "no round got through is seen by no host, nor confirmed by it.\n"
    "Exit status 0 when both settings meet the target elsewhere (no false event, none\n"
    "missed, none late), 1 when one does not; the events that miss it are listed.";

// A field's initial value doubles as its option's default, and capture_default_str shows it in the
// help. As they stand, 72 hours of 60-second rounds make 4320 rounds a run, and "3600:30" puts the
// line down for 30 s in every scenario hour.
struct Options {
    std::string host;
    std::string plugin;
    double hours = 72;
    int step_seconds = 60;
    std::uint32_t seed = 1;
    double drop_rate = 0.01;
    double bad_crc_rate = 0.001;
    std::string line_down = "3600:30";
    // Left empty unless --timeout is given; host_args then passes no timeout and the host's own
    // default holds.
    std::optional<int> timeout_ms;
    int retries = 2;  // what a line that loses answers needs; the host's own is 0
    std::string work;
    bool keep = false;
    bool judge_only = false;
    int jobs = 2;
};

// Beyond every default confirmation delay (a few seconds).
constexpr std::int64_t kLongestDefaultDelayMs = 60'000;

// Set from the signal handler and polled by run_all. The handler does nothing else, since little
// more may be done inside one; ending the children is left to the loop.
std::atomic<bool> stop_asked{false};
extern "C" void ask_stop(int) { stop_asked = true; }

// One host process and its files. The two -1 values carry its state for run_all: pid below 0 is
// not started, pid set with status below 0 is running, and status 0 or more is ended and reaped.
struct Run {
    std::string name;  // "default-faulty"
    bool delays;
    bool faulty;
    pid_t pid = -1;
    int status = -1;
    std::string store() const { return name + ".db"; }
    std::string log() const { return name + ".log"; }
};

// The command line of one run. The clean and the faulty run of a setting differ only in the
// arguments of the last block; anything else that differed would show up as false or missed
// events.
std::vector<std::string> host_args(const Options& o, const Run& run, const std::string& dir,
                                   int rounds) {
    std::vector<std::string> args = {o.host,
                                     "simulate",
                                     "--plugin",
                                     o.plugin,
                                     "--rounds",
                                     std::to_string(rounds),
                                     "--interval",
                                     "0",
                                     "--step-seconds",
                                     std::to_string(o.step_seconds),
                                     "--scenario-time",
                                     "--compact",
                                     "--history",
                                     dir + "/" + run.store()};
    if (o.timeout_ms) args.insert(args.end(), {"--timeout", std::to_string(*o.timeout_ms)});
    args.insert(args.end(), {"--retries", std::to_string(o.retries)});
    if (!run.delays) args.emplace_back("--no-confirm");
    if (run.faulty) {
        // std::to_string writes six decimals, so a rate of 0.001 goes out as 0.001000.
        args.insert(args.end(),
                    {"--seed", std::to_string(o.seed), "--drop-rate", std::to_string(o.drop_rate),
                     "--bad-crc-rate", std::to_string(o.bad_crc_rate)});
        // An empty --line-down means never, so the option is left out rather than passed empty.
        if (!o.line_down.empty()) args.insert(args.end(), {"--line-down", o.line_down});
    }
    return args;
}

// Runs every run, `jobs` at a time; false with `error` when one could not
// start or ended otherwise than the host does (0, or 1 for failed rounds).
bool run_all(const Options& o, std::vector<Run>& runs, const std::string& dir, int rounds,
             std::string& error) {
    // `next` is the first run not yet started, `running` the children alive and `ended` those
    // reaped. After a failure or a stop, no more are started, but the loop goes on until the
    // running ones are reaped.
    std::size_t next = 0, running = 0, ended = 0;
    bool ok = true;
    while (ended < runs.size()) {
        while (ok && !stop_asked && running < static_cast<std::size_t>(o.jobs) &&
               next < runs.size()) {
            Run& run = runs[next++];
            // A store left by an earlier run would add its rounds to this one's.
            for (const char* end : {"", "-wal", "-shm", "-host.lock"})
                std::filesystem::remove(dir + "/" + run.store() + end);
            // The host's own output is dropped; its stderr goes to the log that the error message
            // below points to.
            const std::string out = "/dev/null", log = dir + "/" + run.log();
            const int out_fd = STDOUT_FILENO, err_fd = STDERR_FILENO;
            run.pid = spawn_child(host_args(o, run, dir, rounds),
                                  {ChildStream::file(out_fd, out), ChildStream::file(err_fd, log)},
                                  true, error);
            // The child never started, so it is not counted in `running`. With `ok` false the pass
            // below stops the runs already going.
            if (run.pid < 0) {
                ok = false;
                break;
            }
            ++running;
        }
        // Reached when a stop or a failed start leaves nothing to wait for while some runs never
        // began. `ended` could then never reach the number of runs, and the loop would spin.
        if (running == 0) break;
        for (Run& run : runs) {
            // Not started yet, or reaped in an earlier pass: a pid must not be waited for twice.
            if (run.pid < 0 || run.status >= 0) continue;
            if (stop_asked || !ok) {
                // The 50 ms wait also paces the outer loop: with two runs going, a pass over both
                // takes about 100 ms at most, and a free place is filled on the next pass.
                run.status = stop_child(run.pid, std::chrono::milliseconds(5000)).status;
            } else if (const auto status = wait_child(run.pid, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(50))) {
                run.status = *status;
            } else {
                continue;
            }
            --running;
            ++ended;
            const bool host_end = WIFEXITED(run.status) &&
                                  (WEXITSTATUS(run.status) == 0 || WEXITSTATUS(run.status) == 1);
            // Children stopped from here end abnormally too. Testing `ok` and `stop_asked` keeps
            // their statuses from replacing the first error, or from being reported as a failure
            // of the host.
            if (!host_end && ok && !stop_asked) {
                error = run.name + ": the host ended with wait status " +
                        std::to_string(run.status) + " (see " + dir + "/" + run.log() + ")";
                ok = false;
            }
        }
    }
    // A run that failed before the stop keeps its own message.
    if (stop_asked && ok) {
        error = "stopped";
        ok = false;
    }
    return ok;
}

// What read_run takes from one store. Times are relative to the scenario's start, not the dates
// the store holds. `records` stays the whole run's count, while cut_to_common_span later trims
// `events`.
struct RunEvents {
    std::vector<HistoryEvent> events;
    std::int64_t records = 0;
    std::int64_t last_ms = 0;  // the last record's scenario time
};

// Only what both runs could see: events near the end of the shorter run
// (its last rounds lost, or changes still waiting for their delay) have no
// twin to be judged by.
void cut_to_common_span(RunEvents& a, RunEvents& b, std::int64_t margin_ms) {
    // With 72 h of 60 s rounds the last record lies at 259,140,000 ms; main's margin of 180,000 ms
    // then keeps the events that began up to 258,960,000 ms. Both lists are cut in place at the
    // same moment, so neither side keeps events the other could not have.
    const std::int64_t end = std::min(a.last_ms, b.last_ms) - margin_ms;
    for (RunEvents* run : {&a, &b})
        run->events.erase(std::remove_if(run->events.begin(), run->events.end(),
                                         [end](const HistoryEvent& e) { return e.at_ms > end; }),
                          run->events.end());
}

// The run's events in scenario time, from where the scenario began.
bool read_run(const std::string& path, std::int64_t step_ms, RunEvents& out, std::string& error) {
    HistoryStore store;
    StoreResult r = store.open(path, HistoryStore::Mode::read);
    std::optional<std::int64_t> origin;
    if (r.ok())
        r = store.read_records({}, [&](const HistoryRow& row) {
            ++out.records;
            out.last_ms = row.saved_ms;
            // The first record stored need not be round 1, as a faulty line may lose the first
            // rounds. Counting back from its round number still finds the start: a first record of
            // round 3 with 60 s steps puts the origin 120,000 ms before it.
            if (!origin) origin = row.saved_ms - (row.round - 1) * step_ms;
            return true;
        });
    if (r.ok())
        r = store.read_events({}, [&](const HistoryEvent& e) {
            out.events.push_back(e);
            return true;
        });
    if (!r.ok()) {
        error = path + ": " + r.message;
        return false;
    }
    // A store without records has no origin; nothing is shifted then and last_ms stays 0.
    out.last_ms -= origin.value_or(0);
    for (HistoryEvent& e : out.events) {
        e.at_ms -= origin.value_or(0);
        // Shifted by the same origin as the beginning, so that confirmations of two runs can be
        // subtracted to give the lateness.
        if (e.confirmed_ms) *e.confirmed_ms -= origin.value_or(0);
    }
    return true;
}

// Whether an event lies where the line's down time hid a round: from the
// round before the down time (whose change the lost round would have
// confirmed) to two rounds past its end (the first round back tells what
// changed meanwhile, and a change it alone shows cannot hold for its delay).
// Nothing a host does can see a moment no round got through.
struct DownTimes {
    std::int64_t every_ms = 0;  // 0: the line is never down
    std::int64_t length_ms = 0;
    std::int64_t round_ms = 0;

    bool near(const HistoryEvent& e) const {
        // The first test also guards the modulo below against zero. The second keeps out the
        // scenario's beginning: the line first goes down at every_ms, not at 0, yet an event at 0
        // would otherwise fall within the window below.
        if (every_ms == 0 || e.at_ms + round_ms < every_ms) return false;
        // Adding one round moves the window's early edge to 0, which is why three rounds are
        // allowed past the length instead of two. With 3600:30 and 60 s rounds the limit is
        // 210,000 ms: events from 3,540,000 to 3,750,000 ms are near, the latter being two rounds
        // after the line came back at 3,630,000.
        const std::int64_t into = (e.at_ms + round_ms) % every_ms;
        return into <= length_ms + 3 * round_ms;
    }
    std::size_t count(const std::vector<HistoryEvent>& events) const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [this](const HistoryEvent& e) { return near(e); }));
    }
};

// Events near a down time are listed too, but marked, as they do not count against the exit
// status.
void list(const char* title, const std::vector<HistoryEvent>& events, const DownTimes& down) {
    for (const HistoryEvent& e : events)
        std::cout << "  " << title << " " << truth_line(e) << (down.near(e) ? " (line down)" : "")
                  << "\n";
}

}  // namespace

// Makes or finds the work folder, runs the four hosts unless told only to judge, reads their
// stores back, then compares and prints one table row for each delay setting. The judging works
// from the stores alone, which is what lets --judge-only repeat it on a kept folder.
int main(int argc, char** argv) {
    Options o;
    CLI::App app{"Judges the events of a simulated run on a faulty line against a clean run's.",
                 "event_truth_bench"};
    cli_app::set_common(app, kDetails);
    app.add_option("--host", o.host, "the bench host, vorlan-host")->required();
    app.add_option("--plugin", o.plugin, "the plug-in the host loads")->required();
    app.add_option("--hours", o.hours, "scenario hours a run lasts")
        ->check(CLI::Range(0.1, 10000.0))
        ->capture_default_str();
    app.add_option("--step-seconds", o.step_seconds, "scenario seconds a round")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--seed", o.seed, "the faulty line's seed")->capture_default_str();
    app.add_option("--drop-rate", o.drop_rate, "requests without an answer")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--bad-crc-rate", o.bad_crc_rate, "answers with a bad CRC")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--line-down", o.line_down,
                   "EVERY:SECONDS the line is dead, in scenario time; empty: never")
        ->capture_default_str();
    app.add_option("--timeout", o.timeout_ms, "the host's answer timeout, ms (its own default)");
    app.add_option("--retries", o.retries, "the host's --retries: tries again of a lost read")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    app.add_option("--work", o.work, "where the stores and logs go (a new temporary folder)");
    app.add_flag("--keep", o.keep, "keep them at the end");
    app.add_flag("--judge-only", o.judge_only,
                 "run nothing: judge the stores an earlier run left in --work")
        ->needs(app.get_option("--work"));
    app.add_option("--jobs", o.jobs, "runs at once")
        ->check(CLI::Range(1, 4))
        ->capture_default_str();
    if (const auto done = cli_app::parse(app, argc, argv, std::cout, std::cerr)) return *done;

    std::string dir = o.work;
    bool made = false;
    if (dir.empty()) {
        // An empty TMPDIR counts as unset. mkdtemp writes the folder's name over the six X's, so
        // the pattern has to be a string it can change.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/event-truth-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("event_truth_bench: mkdtemp");
            return static_cast<int>(ExitCode::unavailable);
        }
        dir = pattern;
        made = true;
    } else {
        // A folder that exists already is accepted, as --judge-only needs.
        std::filesystem::create_directories(dir);
    }
    // In place before the first child is spawned, so that an interrupt lets run_all stop the hosts
    // instead of leaving them running.
    struct sigaction on_stop {};
    on_stop.sa_handler = ask_stop;
    sigaction(SIGINT, &on_stop, nullptr);
    sigaction(SIGTERM, &on_stop, nullptr);

    // A part of a round is dropped: one hour of 7 s steps gives 514 rounds.
    const int rounds = static_cast<int>(o.hours * 3600 / o.step_seconds);
    // The order matters: the judging loop below finds the clean twin of run i at i + 2, and reads
    // the delay setting from the faulty one.
    std::vector<Run> runs = {{"default-faulty", true, true},
                             {"none-faulty", false, true},
                             {"default-clean", true, false},
                             {"none-clean", false, false}};
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    if (!o.judge_only && !run_all(o, runs, dir, rounds, error)) {
        std::cerr << "event_truth_bench: " << error << "\n";
        // Leaves without removing the work folder, even a temporary one, so the log named in the
        // error can still be read.
        return static_cast<int>(ExitCode::failed);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::int64_t step_ms = std::int64_t{o.step_seconds} * 1000;
    // Filled in the order of `runs`, so one index serves both.
    std::vector<RunEvents> read(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!read_run(dir + "/" + runs[i].store(), step_ms, read[i], error)) {
            std::cerr << "event_truth_bench: " << error << "\n";
            return static_cast<int>(ExitCode::failed);
        }

    std::printf(
        "%d rounds of %d scenario s (%.1f scenario h), seed %u, drop %g, bad CRC %g, "
        "line down %s; %.0f s of real time\n",
        rounds, o.step_seconds, rounds * o.step_seconds / 3600.0, o.seed, o.drop_rate,
        o.bad_crc_rate, o.line_down.empty() ? "never" : o.line_down.c_str(), took);
    // When the option yields no down time, every_ms keeps its 0 and no event counts as near one.
    // The option is in seconds, DownTimes in ms.
    DownTimes down;
    if (const std::optional<sim::LineDown> d = sim::LineDown::parse(o.line_down))
        down = {d->every * 1000, d->seconds * 1000, step_ms};
    // Two printed lines form one heading: "false", "missed" and "late" are each followed by a
    // column "of down" with the part of them near a down time.
    std::printf("%-8s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s %7s %12s\n", "delays", "records",
                "records", "events", "events", "false", "of", "missed", "of", "late", "of", "line",
                "latest");
    std::printf("%-8s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s %7s %12s\n", "", "clean", "faulty",
                "clean", "faulty", "", "down", "", "down", "", "down", "lost", "");
    bool on_target = true;
    std::vector<std::pair<std::string, EventTruth>> truths;
    for (std::size_t faulty = 0; faulty < 2; ++faulty) {
        const std::size_t clean = faulty + 2;
        // Must be the delays the runs were made with, since the allowance of each twin is worked
        // out from them.
        const ConfirmDelays delays = runs[faulty].delays ? ConfirmDelays{} : ConfirmDelays::none();
        // Two rounds and the longest delay: 180,000 ms with 60 s steps. The setting without delays
        // gets the same margin, so both rows of the table are cut alike. Each run belongs to one
        // pair only and is therefore cut once.
        cut_to_common_span(read[clean], read[faulty], 2 * step_ms + kLongestDefaultDelayMs);
        EventTruth truth = compare_events(read[clean].events, read[faulty].events, delays, step_ms);
        std::size_t lost = 0;
        // Counted after the cut, like the event columns; the record columns still cover the whole
        // run.
        for (const HistoryEvent& e : read[faulty].events) lost += e.kind == EventKind::line_lost;
        const char* name = runs[faulty].delays ? "default" : "none";
        const std::size_t false_down = down.count(truth.false_events);
        const std::size_t missed_down = down.count(truth.missed);
        std::size_t late_down = 0;
        // A late twin is placed by its clean event, because the faulty one's own time may already
        // have been pushed out of the window by the delay being judged.
        for (const EventTwin& t : truth.twins) late_down += t.too_late() && down.near(t.clean);
        std::printf("%-8s %8lld %8lld %8zu %8zu %6zu %6zu %6zu %6zu %6zu %6zu %7zu %12s\n", name,
                    static_cast<long long>(read[clean].records),
                    static_cast<long long>(read[faulty].records), read[clean].events.size(),
                    read[faulty].events.size(), truth.false_events.size(), false_down,
                    truth.missed.size(), missed_down, truth.too_late(), late_down, lost,
                    duration_text(truth.latest_ms()).c_str());
        // Milder than EventTruth::on_target: whatever goes wrong near a down time is forgiven, so
        // a setting passes when all its false, missed and late events lie there.
        on_target = on_target && truth.false_events.size() == false_down &&
                    truth.missed.size() == missed_down && truth.too_late() == late_down;
        // The truth is moved away here, so the figures above have to be taken from it first.
        truths.emplace_back(name, std::move(truth));
    }
    for (const auto& [name, truth] : truths) {
        // The stricter test, so events excused by a down time are still listed, even when the exit
        // status is 0.
        if (truth.on_target()) continue;
        std::cout << name << " delays:\n";
        list("false", truth.false_events, down);
        list("missed", truth.missed, down);
        for (const EventTwin& t : truth.twins)
            if (t.too_late())
                std::cout << "  late " << duration_text(t.late_ms) << " (allowed "
                          << duration_text(t.allowed_ms) << ") " << truth_line(t.faulty)
                          << (down.near(t.clean) ? " (line down)" : "") << "\n";
    }
    // Only a folder made here is ever removed; one given with --work stays, with or without
    // --keep.
    if (made && !o.keep)
        std::filesystem::remove_all(dir);
    else
        std::cout << "stores and logs in " << dir << "\n";
    return static_cast<int>(on_target ? ExitCode::ok : ExitCode::failed);
}
