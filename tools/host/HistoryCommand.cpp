#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutputFile.h"
#include "tools/history/RecFiles.h"
#include "tools/host/Command.h"
#include "tools/host/CommandOptions.h"
#include "tools/host/Console.h"
#include "tools/host/HistoryRange.h"
#include "tools/host/HostOptionRows.h"

namespace {

// What `history` was asked to do, set by the subcommand that was parsed.
enum class Action { none, export_rows, import_files, list_events };
Action chosen = Action::none;

void add_range(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kFrom, o.from);
    cli_rows::add(app, host_rows::kTo, o.to);
}

void add_options(CLI::App& app, HostOptions& o) {
    app.require_subcommand(1, 1);

    CLI::App* exp = app.add_subcommand("export", "write the records of a time range");
    exp->add_option("FILE", o.history, "the history store")->required();
    add_range(*exp, o);
    CLI::Option_group* format = exp->add_option_group("format", "one of");
    CLI::Option* csv = cli_rows::add(*format, host_rows::kCsv, o.csv);
    cli_rows::add(*format, host_rows::kJsonl, o.jsonl);
    cli_rows::add(*format, host_rows::kRecDir, o.rec_dir);
    format->require_option(1);
    cli_rows::add(*exp, host_rows::kBom, o.bom)->needs(csv);
    add_output(*exp, o)->excludes("--rec");
    exp->callback([] { chosen = Action::export_rows; });

    CLI::App* imp = app.add_subcommand("import", "add the .rec files of a directory");
    imp->add_option("FILE", o.history, "the history store, created when missing")->required();
    imp->add_option("DIR", o.rec_dir, "the directory of .rec files")->required();
    imp->callback([] { chosen = Action::import_files; });

    CLI::App* events = app.add_subcommand("events", "list the events of a time range");
    events->add_option("FILE", o.history, "the history store")->required();
    add_range(*events, o);
    CLI::Option* events_csv = cli_rows::add(*events, host_rows::kCsv, o.csv);
    cli_rows::add(*events, host_rows::kJsonl, o.jsonl)->excludes(events_csv);
    cli_rows::add(*events, host_rows::kBom, o.bom)->needs(events_csv);
    add_output(*events, o);
    events->callback([] { chosen = Action::list_events; });
}

// A line on standard error at most once a second while long work goes on.
class Progress {
public:
    explicit Progress(std::string what) : what_(std::move(what)) {}
    void operator()(std::size_t done, std::size_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        next_ = now + std::chrono::seconds(1);
        say(what_ + ": " + std::to_string(done) +
            (total > 0 ? " of " + std::to_string(total) : ""));
    }

private:
    std::string what_;
    std::chrono::steady_clock::time_point next_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
};

int failed(const StoreResult& result) {
    say("vorlan-host history: " + result.message);
    return exit_status(result.outcome == StoreOutcome::not_found ||
                               result.outcome == StoreOutcome::not_a_store ||
                               result.outcome == StoreOutcome::newer_version
                           ? ExitCode::unavailable
                           : ExitCode::failed);
}

// Where the rows go: --output FILE (whole or not at all), else standard output.
OutputFile output_of(const HostOptions& options) {
    return options.output.empty() ? OutputFile::descriptor(console().out_fd(), "standard output")
                                  : OutputFile();
}

StoreResult open_output(const HostOptions& options, OutputFile& out) {
    return options.output.empty() ? StoreResult{} : out.create(options.output);
}

int export_rows(const HostOptions& options) {
    const std::optional<TimeRange> asked = time_range(options, "history");
    if (!asked) return exit_status(ExitCode::usage);
    HistoryStore store;
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::read); !r.ok())
        return failed(r);
    const TimeRange& range = *asked;
    if (!options.rec_dir.empty()) {
        std::size_t written = 0;
        Progress progress("records written");
        const StoreResult r =
            export_rec_files(store, range, options.rec_dir, written,
                             [&](std::size_t d, std::size_t t) { progress(d, t); });
        say(std::to_string(written) + " records written into " + options.rec_dir);
        return r.ok() ? exit_status(ExitCode::ok) : failed(r);
    }
    OutputFile out = output_of(options);
    if (const StoreResult r = open_output(options, out); !r.ok()) return failed(r);
    Progress progress("records exported");
    const ExportProgress told = [&](std::size_t d, std::size_t t) { progress(d, t); };
    StoreResult r = options.csv ? export_records_csv(
                                      store, range, CsvOptions{Zone::local, options.bom}, out, told)
                                : export_records_jsonl(store, range, out, told);
    if (r.ok()) r = out.finish();
    return r.ok() ? exit_status(ExitCode::ok) : failed(r);
}

int import_files(const HostOptions& options) {
    HistoryStore store;
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::write); !r.ok())
        return failed(r);
    ImportReport report;
    Progress progress("files read");
    const StoreResult r = import_rec_files(
        store, options.rec_dir, report,
        [](const std::string& path, const std::string& why) {
            say("vorlan-host history import: " + path + ": skipped: " + why);
        },
        [&](std::size_t d, std::size_t t) { progress(d, t); });
    say(std::to_string(report.added) + " records added, " + std::to_string(report.already_stored) +
        " stored already, " + std::to_string(report.skipped) + " files skipped");
    if (!r.ok()) return failed(r);
    return report.skipped > 0 ? exit_status(ExitCode::failed) : exit_status(ExitCode::ok);
}

int list_events(const HostOptions& options) {
    const std::optional<TimeRange> asked = time_range(options, "history");
    if (!asked) return exit_status(ExitCode::usage);
    HistoryStore store;
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::read); !r.ok())
        return failed(r);
    const TimeRange& range = *asked;
    OutputFile out = output_of(options);
    if (const StoreResult r = open_output(options, out); !r.ok()) return failed(r);
    StoreResult r;
    if (options.csv) {
        r = export_events_csv(store, range, CsvOptions{Zone::local, options.bom}, out);
    } else if (options.jsonl) {
        r = export_events_jsonl(store, range, Zone::local, out);
    } else {
        StoreResult written;
        r = store.read_events(range, [&](const HistoryEvent& event) {
            written = out.write(event_line(event, Zone::local) + "\n");
            return written.ok();
        });
        if (r.ok()) r = written;
    }
    if (r.ok()) r = out.finish();
    return r.ok() ? exit_status(ExitCode::ok) : failed(r);
}

int run(const HostOptions& options, StopSignals&) {
    switch (chosen) {
        case Action::export_rows:
            return export_rows(options);
        case Action::import_files:
            return import_files(options);
        case Action::list_events:
            return list_events(options);
        case Action::none:
            break;
    }
    return exit_status(ExitCode::usage);
}

}  // namespace

const Command kHistoryCommand{
    "history",
    "export, import and list what a history store holds",
    "  history export FILE [--from TIME] [--to TIME] (--csv [--bom] | --jsonl | --rec DIR)\n"
    "      the records, one row or line each, in the order saved; CSV and JSON lines\n"
    "      go to standard output or to --output FILE\n"
    "  history import FILE DIR\n"
    "      adds the .rec files of DIR; records stored already are left out\n"
    "  history events FILE [--from TIME] [--to TIME] [--csv [--bom] | --jsonl]\n"
    "      the events, one line each\n"
    "A range takes save times from --from up to, not including, --to.",
    add_options,
    run,
};
