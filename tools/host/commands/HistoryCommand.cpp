/*
 * Gives the `history` command its five subcommands over one history store file: export, import,
 * events, summary and check. Parsing fills the shared HostOptions and a callback notes the
 * subcommand in `chosen`; run_history then switches on that, so parsing has to come first. The
 * export, events and summary paths check the time range, open the store with a damage watcher,
 * open the output, write, and end in `finished`, which turns the result and the count of damaged
 * rows into an exit status. Import opens the store for writing, and check gathers findings instead
 * of stopping at the first. Rows and findings go to the output; notices and progress go through
 * `say`.
 */
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/history/HistoryExport.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/HistorySummary.h"
#include "tools/history/HistorySummaryOutput.h"
#include "tools/history/OutputFile.h"
#include "tools/history/RecFiles.h"
#include "tools/history/RowResolutions.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HistoryRange.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/views/Console.h"

namespace {

// What `history` was asked to do, set by the subcommand that was parsed.
enum class Action { none, export_rows, import_files, list_events, summarize, check_store };
// Written by the callbacks in add_history_options and read once by run_history. It lives outside
// HostOptions, so the two functions are tied together by this variable alone.
Action chosen = Action::none;

// Shared by export, events and summary, so that a range is spelled the same in each. The values
// are only stored here; time_range makes a TimeRange of them when the command runs.
void add_range(CLI::App& app, HostOptions& o) {
    cli_rows::add(app, host_rows::kFrom, o.from);
    cli_rows::add(app, host_rows::kTo, o.to);
    cli_rows::add(app, host_rows::kHistorySlave, o.slave);
}

// Every subcommand binds the same fields of `o`: FILE is `history` in all five, and `rec_dir` is
// the --rec target of export but the DIR of import. This works because exactly one subcommand is
// accepted per run, so two bindings of a field never compete. CLI11 keeps references to the
// fields, so `o` must outlive the parse.
void add_history_options(CLI::App& app, HostOptions& o) {
    app.require_subcommand(1, 1);

    CLI::App* exp = app.add_subcommand("export", "write the records of a time range");
    exp->add_option("FILE", o.history, "the history store")->required();
    add_range(*exp, o);
    CLI::Option_group* format = exp->add_option_group("format", "one of");
    CLI::Option* csv = cli_rows::add(*format, host_rows::kCsv, o.csv);
    cli_rows::add(*format, host_rows::kJsonl, o.jsonl);
    cli_rows::add(*format, host_rows::kRecDir, o.rec_dir);
    // Exactly one of the group: `--csv --jsonl` is refused, and so is naming none. That lets
    // export_rows test for --rec, then --csv, and take JSON lines as what is left.
    format->require_option(1);
    cli_rows::add(*exp, host_rows::kBom, o.bom)->needs(csv);
    // With --rec the records go into a directory and no OutputFile is opened, so --output would
    // have no effect. CLI11 looks the name up at once and throws when it is unknown, so the format
    // group has to be added before this line.
    add_output(*exp, o)->excludes("--rec");
    exp->callback([] { chosen = Action::export_rows; });

    CLI::App* imp = app.add_subcommand("import", "add the .rec files of a directory");
    imp->add_option("FILE", o.history, "the history store, created when missing")->required();
    imp->add_option("DIR", o.rec_dir, "the directory of .rec files")->required();
    cli_rows::add(*imp, host_rows::kImportLineLost, o.line_lost_seconds);
    cli_rows::add(*imp, host_rows::kNoConfirm, o.no_confirm);
    imp->callback([] { chosen = Action::import_files; });

    CLI::App* events = app.add_subcommand("events", "list the events of a time range");
    events->add_option("FILE", o.history, "the history store")->required();
    add_range(*events, o);
    CLI::Option* events_csv = cli_rows::add(*events, host_rows::kCsv, o.csv);
    // No option group here, unlike export: both may be missing, and list_events then writes plain
    // text lines.
    cli_rows::add(*events, host_rows::kJsonl, o.jsonl)->excludes(events_csv);
    cli_rows::add(*events, host_rows::kBom, o.bom)->needs(events_csv);
    add_output(*events, o);
    events->callback([] { chosen = Action::list_events; });

    CLI::App* summary = app.add_subcommand("summary", "the figures of each day or month");
    summary->add_option("FILE", o.history, "the history store")->required();
    CLI::Option_group* period = summary->add_option_group("period", "one of");
    cli_rows::add(*period, host_rows::kDaily, o.daily);
    cli_rows::add(*period, host_rows::kMonthly, o.monthly);
    // One of the two must be given, so summarize can look at `monthly` alone and take its absence
    // as daily.
    period->require_option(1);
    add_range(*summary, o);
    CLI::Option* summary_csv = cli_rows::add(*summary, host_rows::kCsv, o.csv);
    cli_rows::add(*summary, host_rows::kJsonl, o.jsonl)->excludes(summary_csv);
    cli_rows::add(*summary, host_rows::kBom, o.bom)->needs(summary_csv);
    cli_rows::add(*summary, host_rows::kSummaryLineLost, o.line_lost_seconds);
    add_output(*summary, o);
    summary->callback([] { chosen = Action::summarize; });

    CLI::App* check = app.add_subcommand("check", "look for damage in a history store");
    check->add_option("FILE", o.history, "the history store")->required();
    check->callback([] { chosen = Action::check_store; });
}

// A line on standard error at most once a second while long work goes on.
class Progress {
public:
    explicit Progress(std::string what) : what_(std::move(what)) {}
    void operator()(std::size_t done, std::size_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        // Counted from now and not from the old deadline, so a stall of five seconds is followed
        // by one line and not by five. With calls at 0.4, 1.2, 1.9 and 2.3 seconds, only those at
        // 1.2 and 2.3 speak.
        next_ = now + std::chrono::seconds(1);
        // A total of 0 stands for "not known" and drops the " of N" part; summarize passes 0 for
        // that reason.
        say(what_ + ": " + std::to_string(done) +
            (total > 0 ? " of " + std::to_string(total) : ""));
    }

private:
    std::string what_;
    // The first line is due a second after construction, so work that is done sooner prints no
    // progress at all.
    std::chrono::steady_clock::time_point next_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
};

// Says the failure and picks the status for it. A path that is not a file counts as wrong usage; a
// store that is missing, is no store or has a newer version counts as unavailable; any other
// outcome is a plain failure. The callers return the value directly, so the message is said once.
int failed(const StoreResult& result) {
    say("vorlan-host history: " + result.message);
    if (result.outcome == StoreOutcome::not_a_file) return exit_status(ExitCode::usage);
    return exit_status(result.outcome == StoreOutcome::not_found ||
                               result.outcome == StoreOutcome::not_a_store ||
                               result.outcome == StoreOutcome::newer_version
                           ? ExitCode::unavailable
                           : ExitCode::failed);
}

// A store opened for reading, each damaged row named as it is met: the rest is still output.
StoreResult open_to_read(HistoryStore& store, const std::string& path) {
    // The watcher is set before the store is opened, so no row is read without it. It refers to
    // the store it is handed to, which must therefore stay where it is while reading goes on.
    store.watch_damage([&store](const DamagedRow& row) {
        say("vorlan-host history: " + store.path() + ": " + damage_text(row, Zone::local));
    });
    return store.open(path, HistoryStore::Mode::read);
}

// How a reading command ends once it wrote what it could.
int finished(const HistoryStore& store, const StoreResult& result) {
    // A failure outranks damage: its message and status are given, and the count of damaged rows
    // is not mentioned. Damage alone still ends in the failed status although the output was
    // written, so that a script can tell a partial export from a full one.
    if (!result.ok()) return failed(result);
    if (store.damaged_rows() == 0) return exit_status(ExitCode::ok);
    say("vorlan-host history: " + store.path() + ": " + std::to_string(store.damaged_rows()) +
        " damaged row(s) left out; `vorlan-host history check` looks at the whole file");
    return exit_status(ExitCode::failed);
}

// Says what the rows of a thinned range are; nothing for records as saved only.
void tell_resolutions(const HistoryStore& store, const TimeRange& range, const char* what) {
    RowResolutions resolutions;
    // A count that fails is passed over in silence, since this is only a side remark and the
    // command goes on to read the rows itself.
    if (!count_resolutions(store, range, resolutions).ok() || resolutions.all_raw()) return;
    say(store.path() + ": " + what + resolutions.sentence());
}

// Where the rows go: --output FILE (as OutputFile treats a path), else standard output.
StoreResult open_output(const HostOptions& options, OutputFile& out) {
    // An empty --output becomes "-", and the console's descriptor is handed along for standard
    // output to be written through.
    return out.create(options.output.empty() ? "-" : options.output, console().out_fd());
}

// The range is checked before the store is touched, and the output is opened only after the store,
// so a wrong FILE leaves no output behind. After that there are two ways out: --rec writes files
// into a directory, while CSV and JSON lines share one OutputFile and one progress callback.
int export_rows(const HostOptions& options) {
    const std::optional<TimeRange> asked = time_range(options, "history");
    if (!asked) return exit_status(ExitCode::usage);
    HistoryStore store;
    if (const StoreResult r = open_to_read(store, options.history); !r.ok()) return failed(r);
    const TimeRange& range = *asked;
    tell_resolutions(store, range, "");
    if (!options.rec_dir.empty()) {
        std::size_t written = 0;
        Progress progress("records written");
        const StoreResult r =
            export_rec_files(store, range, options.rec_dir, written,
                             [&](std::size_t d, std::size_t t) { progress(d, t); });
        // Said before the result is looked at, so that a run that broke off still tells how many
        // records it had written.
        say(std::to_string(written) + " records written into " + options.rec_dir);
        return finished(store, r);
    }
    OutputFile out;
    if (const StoreResult r = open_output(options, out); !r.ok()) return failed(r);
    Progress progress("records exported");
    // Holds `progress` by reference, so its deadline carries on from call to call; `progress` has
    // to outlive the export.
    const ExportProgress told = [&](std::size_t d, std::size_t t) { progress(d, t); };
    StoreResult r = options.csv ? export_records_csv(
                                      store, range, CsvOptions{Zone::local, options.bom}, out, told)
                                : export_records_jsonl(store, range, out, told);
    // `finish` runs only after a complete export, and its own failure replaces the result, so an
    // error at the very end still reaches the exit status.
    if (r.ok()) r = out.finish();
    return finished(store, r);
}

// Files are read into a store opened for writing, and events are derived on the way with the
// detection options set here. A file that cannot be used is named and skipped while the import
// goes on, so the outcome has two parts: the result of the store and the count of skipped files.
int import_files(const HostOptions& options) {
    HistoryStore store;
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::write); !r.ok())
        return failed(r);
    ImportReport report;
    Progress progress("files read");
    EventDetector::Options detection;
    // Seconds with a fraction become whole milliseconds by rounding, not cutting: 2.5 gives 2500,
    // and 0.0006 gives 1 where a cast would give 0.
    detection.line_timeout =
        std::chrono::milliseconds(std::llround(options.line_lost_seconds * 1e3));
    if (options.no_confirm) detection.confirm = ConfirmDelays::none();
    const StoreResult r = import_rec_files(
        store, options.rec_dir, report,
        [](const std::string& path, const std::string& why) {
            say("vorlan-host history import: " + path + ": skipped: " + why);
        },
        [&](std::size_t d, std::size_t t) { progress(d, t); }, detection);
    // The totals come before the check for failure, so an import that broke off still reports what
    // it did.
    say(std::to_string(report.added) + " records added, " + std::to_string(report.already_stored) +
        " stored already, " + std::to_string(report.skipped) + " files skipped; " +
        std::to_string(report.events) + " events derived");
    if (!r.ok()) return failed(r);
    // One skipped file is enough for the failed status, even when the records of all others were
    // added. Records stored already do not count against it, so importing the same directory again
    // can end with ok.
    return report.skipped > 0 ? exit_status(ExitCode::failed) : exit_status(ExitCode::ok);
}

// CSV and JSON lines are left to the exporters; plain text is written here, event by event. The
// branches leave their result in `r`, so finishing the output and choosing the status are the same
// for all three.
int list_events(const HostOptions& options) {
    const std::optional<TimeRange> asked = time_range(options, "history");
    if (!asked) return exit_status(ExitCode::usage);
    HistoryStore store;
    if (const StoreResult r = open_to_read(store, options.history); !r.ok()) return failed(r);
    const TimeRange& range = *asked;
    tell_resolutions(store, range, "every event is kept; the records of this range are ");
    OutputFile out;
    if (const StoreResult r = open_output(options, out); !r.ok()) return failed(r);
    StoreResult r;
    if (options.csv) {
        r = export_events_csv(store, range, CsvOptions{Zone::local, options.bom}, out);
    } else if (options.jsonl) {
        r = export_events_jsonl(store, range, Zone::local, out);
    } else {
        std::vector<int> slaves;
        // The question is put to the store as a whole, without the range, so in a store of two
        // controllers the lines name the slave even when --slave picks one.
        r = store.controllers(slaves);
        // Of several, each line names its controller (the store's own none).
        const bool several = slaves.size() > 1;
        StoreResult written;
        if (r.ok())
            r = store.read_events(range, [&](const HistoryEvent& event) {
                // With controllers 1 and 2 in the store, an event of the second starts with "slave
                // 2: "; with a single controller there is no prefix.
                const bool named = several && !store_event(event.kind);
                written = out.write(
                    (named ? "slave " + std::to_string(event.slave) + ": " : std::string()) +
                    event_line(event, Zone::local) + "\n");
                // Returning false ends the read at the first failed write. The reason is kept in
                // `written`, outside the callback, and takes the place of a good read result
                // below, so a full disk is not reported as success.
                return written.ok();
            });
        if (r.ok()) r = written;
    }
    if (r.ok()) r = out.finish();
    return finished(store, r);
}

// The records read once, in time order; only the periods are kept.
int summarize(const HostOptions& options) {
    const std::optional<TimeRange> asked = time_range(options, "history");
    if (!asked) return exit_status(ExitCode::usage);
    HistoryStore store;
    if (const StoreResult r = open_to_read(store, options.history); !r.ok()) return failed(r);
    // Two gensets' counters added up would be neither's.
    TimeRange range = *asked;
    // Works on a copy of the range because one_controller can change it; it must come before the
    // read, which uses the changed range.
    if (const StoreResult r = one_controller(store, range, "history"); !r.ok()) return failed(r);
    // The limit for a lost line goes in as whole milliseconds, rounded as in import_files.
    HistorySummary summary(options.monthly ? SummaryPeriod::month : SummaryPeriod::day,
                           std::llround(options.line_lost_seconds * 1e3));
    Progress progress("records read");
    std::size_t done = 0;
    StoreResult r = store.read_records(range, [&](const HistoryRow& row) {
        summary.add(row);
        progress(++done, 0);
        return true;
    });
    // Closes the summary once the last row was added; write_summary below depends on it.
    summary.finish();
    // The output is not opened yet, so a read that failed leaves no half summary. With a result
    // that is not ok, `finished` only reports the failure.
    if (!r.ok()) return finished(store, r);
    OutputFile out;
    if (const StoreResult opened = open_output(options, out); !opened.ok()) return failed(opened);
    const SummaryFormat format = options.csv     ? SummaryFormat::csv
                                 : options.jsonl ? SummaryFormat::jsonl
                                                 : SummaryFormat::text;
    r = write_summary(summary, format, options.bom, out);
    if (r.ok()) r = out.finish();
    return finished(store, r);
}

// SQLite's integrity check of the whole file, then every row read as the
// other commands read it; what is found goes to standard output.
int check_store(const HostOptions& options) {
    // A store that cannot be opened ends the check with the status of `failed`. Once it is open,
    // nothing stops the check early: each problem adds to `damaged`, and the last lines choose
    // between ok and damaged by that count alone.
    HistoryStore store;
    std::size_t damaged = 0;
    // A failure's message names the store already; a finding is given its name.
    const auto said = [&](const std::string& line) {
        ++damaged;
        console().out(line + "\n");
    };
    // For texts without the store's name. A StoreResult message goes to `said` directly, or the
    // name would stand in the line twice.
    const auto found = [&](const std::string& what) { said(options.history + ": " + what); };
    store.watch_damage([&](const DamagedRow& row) { found(damage_text(row, Zone::local)); });
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::read); !r.ok())
        return failed(r);
    std::vector<std::string> problems;
    const StoreResult checked = store.check_integrity(problems);
    for (const std::string& problem : problems) {
        // Cuts one text into lines, each a finding of its own: "A\nB\nC" gives A and B in the loop
        // and C after it, so `damaged` grows by 3. A text without a line break skips the loop and
        // counts once.
        std::size_t begin = 0;
        // SQLite puts a page's findings under a heading, in one text.
        for (std::size_t end; (end = problem.find('\n', begin)) != std::string::npos;
             begin = end + 1)
            found("integrity check: " + problem.substr(begin, end - begin));
        found("integrity check: " + problem.substr(begin));
    }
    // An integrity check that could not be completed counts as a finding too, and the rows are
    // still read afterwards.
    if (!checked.ok()) said(checked.message);
    std::int64_t records = 0, events = 0;
    // Kept as a list so that a failing read of the records does not keep the events from being
    // read. The empty range sets no limits, and the comma expression counts the row and then
    // returns true to ask for the next.
    const std::function<StoreResult()> reads[] = {
        [&] { return store.read_records({}, [&](const HistoryRow&) { return ++records, true; }); },
        [&] { return store.read_events({}, [&](const HistoryEvent&) { return ++events, true; }); },
    };
    for (const auto& read : reads)
        if (const StoreResult r = read(); !r.ok()) said(r.message);
    const std::string counts =
        std::to_string(records) + " records, " + std::to_string(events) + " events read whole";
    if (damaged == 0) {
        console().out(options.history + ": ok, " + counts + "\n");
        return exit_status(ExitCode::ok);
    }
    console().out(options.history + ": damaged, " + std::to_string(damaged) + " finding(s); " +
                  counts + "\n");
    return exit_status(ExitCode::failed);
}

// The stop signals are not used by these commands. `none` shares the usage status, which covers a
// run where no subcommand callback was called.
int run_history(const HostOptions& options, StopSignals&) {
    switch (chosen) {
        case Action::export_rows:
            return export_rows(options);
        case Action::import_files:
            return import_files(options);
        case Action::list_events:
            return list_events(options);
        case Action::summarize:
            return summarize(options);
        case Action::check_store:
            return check_store(options);
        case Action::none:
            break;
    }
    return exit_status(ExitCode::usage);
}

}  // namespace

// The name and summary feed the command list, the long text becomes the footer of the help, and
// the two functions are called while the command line is built and after it was parsed.
const Command kHistoryCommand{
    "history",
    "export, import and list what a history store holds",
    "  history export FILE [--from TIME] [--to TIME] [--slave N]\n"
    "                 (--csv [--bom] | --jsonl | --rec DIR)\n"
    "      the records, one row or line each, in the order saved; CSV and JSON lines\n"
    "      go to standard output or to --output FILE\n"
    "  history import FILE DIR [--line-lost SECONDS]\n"
    "      adds the .rec files of DIR and the events they show; records stored\n"
    "      already are left out\n"
    "  history events FILE [--from TIME] [--to TIME] [--slave N] [--csv [--bom] | --jsonl]\n"
    "      the events, one line each\n"
    "  history summary FILE (--daily | --monthly) [--from TIME] [--to TIME] [--slave N]\n"
    "                  [--csv [--bom] | --jsonl] [--line-lost SECONDS]\n"
    "      per local day or month: the counters' advance, outages, time on load,\n"
    "      alarms, the lowest battery and the rounds\n"
    "  history check FILE\n"
    "      SQLite's integrity check and every row read; status 1 when damaged\n"
    "A row that cannot be read is named on stderr, the rest still output, status 1.\n"
    "A range takes save times from --from up to, not including, --to; --slave N\n"
    "takes one controller's rows and events of a store that holds several (the\n"
    "exports of such a store name each row's slave).",
    add_history_options,
    run_history,
};
