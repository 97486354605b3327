#include "tools/host/session/RoundLoop.h"

#include <algorithm>
#include <cstdlib>

#include "tools/common/ExitCode.h"
#include "tools/host/run/ServiceNotify.h"
#include "tools/host/views/CompactLine.h"
#include "tools/host/views/Console.h"
#include "tools/host/views/ProgressLine.h"
#include "tools/host/views/RoundView.h"

using line::line_gone;
using line::LineSettings;
using line::RequestTally;
using line::round_end_text;
using line::RoundEnd;
using line::RoundReport;
using line::StatsSnapshot;
using line::TallyColumn;

namespace {

struct RoundTally {
    int ended = 0;
    int completed = 0;
    std::string first_failure;
};

// Rounds in a row that ended in a timeout with not one byte back before the
// host says that nothing answers at all, and what to check.
constexpr int kSilentRoundsBeforeHint = 3;

// Whatever came back from the line so far, answers or stray bytes.
std::uint64_t heard(const StatsSnapshot& stats) {
    std::uint64_t total = 0;
    for (const RequestTally& t : stats.requests)
        total +=
            t.count(TallyColumn::answered) + t.bad_frames() + t.exception_count() + t.stale_bytes;
    return total;
}

// Watches for a line on which nothing answers: a wrong slave address, speed
// or framing, or the wires swapped give timeouts and nothing else. With
// several controllers, each is watched on its own.
class SilenceWatch {
public:
    void round_ended(const RoundFacts& round, const Session& session) {
        const RoundReport& report = round.report;
        const std::uint64_t now = heard(*round.stats);
        if (report.end != RoundEnd::timeout || now != heard_) {
            heard_ = now;
            silent_ = 0;
            return;
        }
        if (++silent_ != kSilentRoundsBeforeHint) return;
        const LineSettings& line = session.line();
        const int slave = report.slave != 0 ? report.slave : line.slave;
        say("vorlan-host: no answer from slave " + std::to_string(slave) + " on " + line.device +
            " at " + std::to_string(line.baud) + " " + std::to_string(line.data_bits) +
            line.parity + std::to_string(line.stop_bits) +
            ": check the slave address, the speed and framing, and the wiring (A/B swapped?)");
    }

private:
    std::uint64_t heard_ = 0;
    int silent_ = 0;
};

// What the loop keeps of each controller on the line.
struct ControllerTally {
    int completed = 0;
    bool lost = false;
    SilenceWatch silence;
};

// A service manager's status line is refreshed every this many rounds, and
// whenever a round ends otherwise than the one before.
constexpr int kStatusEveryRounds = 10;

std::string line_text(const Session& session) {
    const LineSettings& line = session.line();
    std::string slaves;
    for (const auto& controller : session.controllers())
        slaves += (slaves.empty() ? "" : ",") + std::to_string(controller->slave);
    return line.device + " at " + std::to_string(line.baud) + " " + std::to_string(line.data_bits) +
           line.parity + std::to_string(line.stop_bits) +
           (session.several() ? ", slaves " + slaves : ", slave " + std::to_string(line.slave));
}

std::string status_text(const RoundReport& report, const RoundTally& tally) {
    return "round " + std::to_string(report.number) + " " +
           (report.completed() ? "completed" : "not completed (" + round_cause(report) + ")") +
           "; " + std::to_string(tally.completed) + " of " + std::to_string(tally.ended) +
           " rounds completed";
}

int finish(const RoundTally& tally, int rounds, bool done, const HistoryRecording& recording) {
    if (!tally.first_failure.empty()) {
        say("vorlan-host: " + tally.first_failure);
        return exit_status(ExitCode::failed);
    }
    if (!done) {
        say("vorlan-host: interrupted after " + std::to_string(tally.ended) + " of " +
            std::to_string(rounds) + " rounds");
        return exit_status(ExitCode::failed);
    }
    if (!recording.first_failure().empty()) {
        say("vorlan-host: not every record was stored; the first failure: " +
            recording.first_failure());
        return exit_status(ExitCode::failed);
    }
    return exit_status(ExitCode::ok);
}

}  // namespace

int run_rounds(Session& session, const StopSignals& signals, int rounds,
               const std::function<void(const RoundFacts&)>& shown, const RoundLine& line) {
    RoundTally tally;
    std::vector<ControllerTally> controllers(session.controllers().size());
    // Alone, a controller ends the run after `rounds` rounds; of several,
    // each that answers must have completed that many (a lost one holds up no end).
    const auto done = [&] {
        if (rounds == 0) return false;
        if (!session.several()) return tally.ended >= rounds;
        for (std::size_t i = 0; i < controllers.size(); ++i)
            if (controllers[i].completed < rounds && !session.bus().lost(i)) return false;
        return true;
    };
    // Set up and polling: the line is open and its loop has started round 1.
    ServiceNotify& notify = ServiceNotify::get();
    notify.ready("polling " + line_text(session));
    // This loop sends the keep-alive, so it wakes at least twice a period.
    auto wake_every = std::chrono::milliseconds(200);
    if (const auto every = notify.keep_alive_every())
        wake_every = std::max(
            std::chrono::milliseconds(1),
            std::min(wake_every, std::chrono::duration_cast<std::chrono::milliseconds>(*every)));
    bool last_completed = true;
    while (!signals.requested() && !done()) {
        notify.keep_alive();
        const auto report = session.bus().next_round(wake_every);
        if (signals.take_table_request()) session.stats().show_table();
        if (!report) {
            session.idle();
            const std::string gone = session.peer_gone();
            if (gone.empty()) continue;
            if (tally.first_failure.empty()) tally.first_failure = gone;
            break;
        }
        ++tally.ended;
        ControllerTally& controller = controllers.at(report->station);
        if (report->completed()) {
            ++tally.completed;
            ++controller.completed;
        }
        if (tally.ended % kStatusEveryRounds == 0 || report->completed() != last_completed)
            notify.status(slave_prefix(*report) + status_text(*report, tally));
        last_completed = report->completed();
        session.stats().round_ended(*report);
        const std::shared_ptr<const RoundFacts> facts = session.facts_of(*report);
        say(line(*facts));
        if (report->lost != controller.lost) {
            const std::string whose = "vorlan-host: slave " + std::to_string(report->slave);
            say(report->lost ? whose +
                                   " is lost: its rounds stop, and it is probed after 0.5 s, "
                                   "then half as often each time, down to once in 10 s"
                             : whose + " answers again");
            controller.lost = report->lost;
        }
        controller.silence.round_ended(*facts, session);
        session.round_ended(facts);
        if (report->completed()) {
            shown(*facts);
            continue;
        }
        if (report->end == RoundEnd::command_took_line || report->end == RoundEnd::interrupted) {
            // A write asked for while polling (from the console or the broker)
            // took the line from the round, or our own stop cut it short: the
            // line did not fail, and a record that was lost must still be told.
            continue;
        }
        if (line_gone(report->end) && !session.transport().reconnects()) {
            // Every later round would find the line gone too.
            tally.first_failure =
                slave_prefix(*report) + round_end_text(report->end) + ": " + report->detail;
            const std::string gone = session.peer_gone();
            if (!gone.empty()) tally.first_failure += " (" + gone + ")";
            break;
        }
        if (tally.first_failure.empty())
            tally.first_failure = slave_prefix(*report) + "round " +
                                  std::to_string(report->number) +
                                  " did not complete: " + round_cause(*report);
    }
    notify.stopping();
    if (session.recording().is_open()) {
        // No round may save after the queue's last records are stored.
        session.transport().stop();
        session.recording().finish();
    }
    const std::string unsaved = session.unsaved();
    if (!unsaved.empty() && tally.first_failure.empty()) tally.first_failure = unsaved;
    session.stats().finish();
    if (std::getenv("VORLAN_COUNT_ASKS") != nullptr) {
        // For the tests that hold the host to asking the driver once a round.
        const round_facts::Counts& counts = round_facts::counts();
        say("vorlan-host: rounds " + std::to_string(tally.ended) + ", snapshots asked " +
            std::to_string(counts.snapshots_asked) + ", parsed " +
            std::to_string(counts.snapshots_parsed) + ", values asked " +
            std::to_string(counts.values_asked));
    }
    return finish(tally, rounds, rounds == 0 || done(), session.recording());
}

int run_and_show_rounds(Session& session, const StopSignals& signals, const HostOptions& options) {
    const auto table = [](const RoundFacts& round) { console().out(round_view(round)); };
    if (options.compact) {
        console().mute_plugin();
        // Of several, each controller's table once it has completed its rounds.
        std::vector<int> completed(session.controllers().size());
        return run_rounds(
            session, signals, options.rounds,
            [&](const RoundFacts& round) {
                const int done = ++completed.at(round.report.station);
                if ((session.several() ? done : round.report.number) == options.rounds)
                    table(round);
            },
            [](const RoundFacts& round) { return compact_line(round.report, round.document()); });
    }
    if (options.json)
        return run_rounds(session, signals, options.rounds, [&](const RoundFacts& round) {
            if (!session.several()) {
                console().out(round.snapshot);
                return;
            }
            // The driver's text as it wrote it (but for the line's end), one
            // line per round.
            std::string text = round.snapshot;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            console().out("{\"slave\":" + std::to_string(round.report.slave) +
                          ",\"round\":" + std::to_string(round.report.number) +
                          ",\"snapshot\":" + (text.empty() ? std::string("null") : text) + "}\n");
        });
    return run_rounds(session, signals, options.rounds, table);
}
