/*
 * Records a service in a history store and shows how far the next one is. The parsed subcommand is
 * kept in a variable of this file and run_service switches on it, so parsing comes first. Reset
 * writes through DutyLog and prints back what was stored; status only reads the plan, the last
 * service and the latest record, and builds its text from whichever of them exist.
 */
#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "tools/common/CliRows.h"
#include "tools/common/ExitCode.h"
#include "tools/history/DutyLog.h"
#include "tools/history/DutyStatus.h"
#include "tools/history/DutyText.h"
#include "tools/history/HistoryStore.h"
#include "tools/host/commands/Command.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/views/Console.h"

namespace {

enum class ServiceAction { none, reset, show };
// Set by the callbacks during the parse; `none` leads to the usage status in run_service.
ServiceAction chosen_service_action = ServiceAction::none;

void add_service_options(CLI::App& app, HostOptions& o) {
    app.require_subcommand(1, 1);
    CLI::App* reset = app.add_subcommand(
        "reset", "record a service done now, at the running time the store last saw");
    reset->add_option("FILE", o.history, "the history store")->required();
    // Makes the option mandatory but not its content: `--note ""` passes here and is caught in
    // reset_service.
    cli_rows::add(*reset, host_rows::kNote, o.note)->required();
    reset->callback([] { chosen_service_action = ServiceAction::reset; });

    CLI::App* show = app.add_subcommand("status", "where the service countdown stands");
    show->add_option("FILE", o.history, "the history store")->required();
    show->callback([] { chosen_service_action = ServiceAction::show; });
}

int service_failed(const StoreResult& result) {
    say("vorlan-host service: " + result.message);
    // A record the store refuses is put down to what the user typed, hence the usage status. The
    // other outcomes split into stores that cannot be used and plain failures.
    if (result.outcome == StoreOutcome::bad_record) return exit_status(ExitCode::usage);
    const bool unreadable = result.outcome == StoreOutcome::not_found ||
                            result.outcome == StoreOutcome::not_a_store ||
                            result.outcome == StoreOutcome::newer_version;
    return exit_status(unreadable ? ExitCode::unavailable : ExitCode::failed);
}

// Milliseconds since the epoch by the system clock, the scale of `at_ms` and `saved_ms`, which are
// printed as dates.
std::int64_t service_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int reset_service(const HostOptions& options) {
    if (options.note.empty()) {
        say("vorlan-host service reset: --note must say what was done");
        return exit_status(ExitCode::usage);
    }
    // A service goes into the store of the genset's history, never a new one.
    std::error_code ec;
    // Opening for writing could create the file, so its existence is tested first. With `ec` the
    // test does not throw; a path that cannot be examined counts as missing and ends as not_found.
    if (!std::filesystem::exists(options.history, ec))
        return service_failed(StoreResult::failure(StoreOutcome::not_found, options.history,
                                                   "no history store there"));
    HistoryStore store;
    // Opened for writing: a store from before the services is brought up to date.
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::write); !r.ok())
        return service_failed(r);
    ServiceRecord recorded;
    if (const StoreResult r =
            DutyLog::record_service(store, service_now_ms(), options.note, recorded);
        !r.ok())
        return service_failed(r);
    // Printed from `recorded`, which record_service filled in, because the running time comes from
    // the store and not from the command line.
    console().out("service recorded " + iso8601(recorded.at_ms, Zone::local) + " at " +
                  running_time_text(recorded.counter_s) + " running time: " + recorded.note + "\n");
    return exit_status(ExitCode::ok);
}

int show_service(const HostOptions& options) {
    HistoryStore store;
    if (const StoreResult r = store.open(options.history, HistoryStore::Mode::read); !r.ok())
        return service_failed(r);
    // An empty value after a good read means that the store has no such entry, which is no error:
    // each case gets its own line of text and the status stays ok.
    std::optional<DutyPlan> plan;
    std::optional<ServiceRecord> last;
    std::optional<HistoryRow> latest;
    // The three reads are chained, so the first failure is kept and nothing is printed from a
    // partial set.
    StoreResult r = DutyLog::plan(store, plan);
    if (r.ok()) r = DutyLog::last_service(store, last);
    if (r.ok()) r = DutyLog::latest_record(store, latest);
    if (!r.ok()) return service_failed(r);
    std::string text = last ? "last service " + iso8601(last->at_ms, Zone::local) + " at " +
                                  running_time_text(last->counter_s) + ": " + last->note + "\n"
                            : std::string("no service on record\n");
    // Tests run from what is needed first: without an interval there is nothing to count down, and
    // without a record there is no running time to count from. Only the last branch may
    // dereference both `plan->service` and `latest`.
    if (!plan || !plan->service) {
        text += "no service interval planned (benchHost.service)\n";
    } else if (!latest) {
        text += "no record yet: the running time is not known\n";
    } else {
        // The latest record supplies both the running time and the moment, so the countdown stands
        // as of that record and not as of now; the text names that time. `last` may be empty and
        // is passed on as it is.
        const ServiceStatus status =
            service_status(*plan->service, last, running_seconds(latest->record), latest->saved_ms);
        text += service_text(status) + " (as of " + iso8601(latest->saved_ms, Zone::local) + ")\n";
    }
    console().out(text);
    return exit_status(ExitCode::ok);
}

int run_service(const HostOptions& options, StopSignals&) {
    switch (chosen_service_action) {
        case ServiceAction::reset:
            return reset_service(options);
        case ServiceAction::show:
            return show_service(options);
        case ServiceAction::none:
            break;
    }
    return exit_status(ExitCode::usage);
}

}  // namespace

// The two functions are used at different times: the first while the command line is built, the
// second after the parse has set the action.
const Command kServiceCommand{
    "service",
    "record a service, and see the countdown to the next",
    "The service countdown follows the controller's running-time counter from\n"
    "the last service recorded here (with none, from the counter's zero, as for\n"
    "a new genset; its days from a recorded service only). `service reset`\n"
    "records a service done now, with the running time of the store's latest\n"
    "record and the note; a host running on the store counts from it with its\n"
    "next round.",
    add_service_options,
    run_service,
};
