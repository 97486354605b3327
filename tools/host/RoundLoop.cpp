#include "tools/host/RoundLoop.h"

#include "tools/common/ExitCode.h"
#include "tools/host/CompactLine.h"
#include "tools/host/Console.h"
#include "tools/host/ProgressLine.h"
#include "tools/host/RoundView.h"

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
        total += t.answered + t.bad_frames() + t.exception_count() + t.stale_bytes;
    return total;
}

// Watches for a line on which nothing answers: a wrong slave address, speed
// or framing, or the wires swapped give timeouts and nothing else.
class SilenceWatch {
public:
    void round_ended(const RoundReport& report, const Session& session) {
        const std::uint64_t now = heard(session.stats().snapshot());
        if (report.end != RoundEnd::timeout || now != heard_) {
            heard_ = now;
            silent_ = 0;
            return;
        }
        if (++silent_ != kSilentRoundsBeforeHint) return;
        const LineSettings& line = session.line();
        say("vorlan-host: no answer from slave " + std::to_string(line.slave) + " on " +
            line.device + " at " + std::to_string(line.baud) + " " +
            std::to_string(line.data_bits) + line.parity + std::to_string(line.stop_bits) +
            ": check the slave address, the speed and framing, and the wiring (A/B swapped?)");
    }

private:
    std::uint64_t heard_ = 0;
    int silent_ = 0;
};

int finish(const RoundTally& tally, int rounds, const HistoryRecording& recording) {
    if (!tally.first_failure.empty()) {
        say("vorlan-host: " + tally.first_failure);
        return exit_status(ExitCode::failed);
    }
    if (rounds > 0 && tally.ended < rounds) {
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
               const std::function<void(const RoundReport&)>& shown,
               const std::function<std::string(const RoundReport&)>& line) {
    RoundTally tally;
    SilenceWatch silence;
    while (!signals.requested() && (rounds == 0 || tally.ended < rounds)) {
        const auto report = session.transport().next_round(std::chrono::milliseconds(200));
        if (signals.take_table_request()) session.stats().show_table();
        if (!report) {
            session.recording().idle();
            session.idle();
            const std::string gone = session.peer_gone();
            if (gone.empty()) continue;
            if (tally.first_failure.empty()) tally.first_failure = gone;
            break;
        }
        ++tally.ended;
        session.stats().round_ended(*report);
        session.round_ended(*report);
        say(line(*report));
        silence.round_ended(*report, session);
        session.recording().round_ended(*report);
        if (report->completed()) {
            ++tally.completed;
            shown(*report);
            continue;
        }
        if (report->end == RoundEnd::command_took_line || report->end == RoundEnd::interrupted) {
            // A write asked for while polling (from the console or the broker)
            // took the line from the round, or our own stop cut it short: the
            // line did not fail, and a record that was lost must still be told.
            continue;
        }
        if (report->end == RoundEnd::device_gone && !session.transport().reconnects()) {
            // Every later round would find the device gone too.
            tally.first_failure = "device gone: " + report->detail;
            const std::string gone = session.peer_gone();
            if (!gone.empty()) tally.first_failure += " (" + gone + ")";
            break;
        }
        if (tally.first_failure.empty())
            tally.first_failure = "round " + std::to_string(report->number) +
                                  " did not complete: " + round_cause(*report);
    }
    if (session.recording().is_open()) {
        // No round may save after the queue's last records are stored.
        session.transport().stop();
        session.recording().finish();
    }
    const std::string unsaved = session.unsaved();
    if (!unsaved.empty() && tally.first_failure.empty()) tally.first_failure = unsaved;
    session.stats().finish();
    return finish(tally, rounds, session.recording());
}

int run_and_show_rounds(Session& session, const StopSignals& signals, const HostOptions& options) {
    const auto table = [&](const RoundReport& report) {
        console().out(round_view(report.number, session.snapshot_of(report), session.device()));
    };
    if (options.compact) {
        console().mute_plugin();
        return run_rounds(
            session, signals, options.rounds,
            [&](const RoundReport& report) {
                if (report.number == options.rounds) table(report);
            },
            [&](const RoundReport& report) {
                return compact_line(report, session.snapshot_of(report));
            });
    }
    if (options.json)
        return run_rounds(session, signals, options.rounds, [&](const RoundReport& report) {
            console().out(session.snapshot_of(report));
        });
    return run_rounds(session, signals, options.rounds, table);
}
