/*
 * Draws a range of one history store as an HTML page. The range is settled first, then the store
 * is opened with a damage watcher, narrowed to one controller, and written through an OutputFile.
 * Results are chained, so the first failure decides the message and the exit status, and damaged
 * rows alone still give a page but a failed status.
 */
#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutputFile.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HistoryRange.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/views/Console.h"
#include "tools/report/ReportWriter.h"

namespace {

void add_report_options(CLI::App& app, HostOptions& o) {
    app.add_option("FILE", o.history, "the history store")->required();
    // Required here, while the history exports fall back to standard output without it.
    add_output(app, o)->required();
    cli_rows::add(app, host_rows::kFrom, o.from);
    cli_rows::add(app, host_rows::kTo, o.to);
    cli_rows::add(app, host_rows::kHistorySlave, o.slave);
}

// The same outcomes lead to the same statuses as in the history command; only the name in front of
// the message differs.
int report_failed(const StoreResult& result) {
    say("vorlan-host report: " + result.message);
    const bool unreadable = result.outcome == StoreOutcome::not_found ||
                            result.outcome == StoreOutcome::not_a_store ||
                            result.outcome == StoreOutcome::newer_version;
    if (result.outcome == StoreOutcome::not_a_file) return exit_status(ExitCode::usage);
    return exit_status(unreadable ? ExitCode::unavailable : ExitCode::failed);
}

int run_report(const HostOptions& options, StopSignals&) {
    const std::optional<TimeRange> range = time_range(options, "report");
    if (!range) return exit_status(ExitCode::usage);
    HistoryStore store;
    // A damaged row is named and left out; the page still shows the rest.
    store.watch_damage([&store](const DamagedRow& row) {
        say("vorlan-host report: " + store.path() + ": " + damage_text(row, Zone::local));
    });
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::read); !r.ok())
        return report_failed(r);
    ReportOptions report;
    report.range = *range;
    bool several = false;
    // Settles which controller the page shows and tells through `several` whether the store holds
    // more than one. In that case the range has a slave set afterwards, and the title below relies
    // on it when it reads `range.slave` without a test.
    if (const StoreResult r = one_controller(store, report.range, "report", &several); !r.ok())
        return report_failed(r);
    if (several) report.title += ", slave " + std::to_string(*report.range.slave);
    // Wall-clock time, since it dates the page; the pacing of the progress lines below uses the
    // steady clock, which a change of the system time does not move.
    report.generated_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    OutputFile out;
    StoreResult r = out.create(options.output, console().out_fd());
    ReportSummary summary;
    // At most one line a second, and none for a report that takes less than that.
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const ExportProgress progress = [&](std::size_t done, std::size_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return;
        next = now + std::chrono::seconds(1);
        say("records read: " + std::to_string(done) + " of " + std::to_string(total));
    };
    // Each step runs only when the one before was ok, so `finish` is not reached after a failed
    // write and `r` keeps the first error.
    if (r.ok()) r = write_report(store, report, out, &summary, progress);
    if (r.ok()) r = out.finish();
    if (!r.ok()) return report_failed(r);
    // Said only after `finish` succeeded, so the counts describe a page that is complete.
    say(options.output + ": " + std::to_string(summary.records) + " records, " +
        std::to_string(summary.events) + " events" +
        (summary.events_left_out ? " (" + std::to_string(summary.events_left_out) +
                                       " more left out of the page; history events lists them)"
                                 : std::string()));
    if (store.damaged_rows() == 0) return exit_status(ExitCode::ok);
    say("vorlan-host report: " + store.path() + ": " + std::to_string(store.damaged_rows()) +
        " damaged row(s) left out");
    // The page exists at this point; the status tells a caller that rows are missing from it.
    return exit_status(ExitCode::failed);
}

}  // namespace

const Command kReportCommand{
    "report",
    "draw a range of a history store as one HTML page with plots",
    "Writes one self-contained HTML file (scripts, styles and data inline; it\n"
    "opens with no network): time-aligned plots of the voltages and engine speed,\n"
    "frequency, battery, load, the controller and ATS states, the alarm flags and\n"
    "the line's figures per round, that zoom together, a table of the local days\n"
    "(as `history summary --daily`) and the event table. The\n"
    "file appears whole or not at all.",
    add_report_options,
    run_report,
};
