/*
 * Sets up one run of the host and takes it down again: loads the configuration and the driver
 * plugin, makes a controller with its own driver instance for every slave polled, settles the
 * line's settings, then opens the stores, the write desk and the outputs before the line itself
 * starts. Setup steps return an empty Setup on success, and callers pass the first error straight
 * up, so a later step can count on the earlier ones. Once the line runs, the round loop hands each
 * report to facts_of, which gathers what is known of the round, and then to round_ended, which
 * passes it to the observers; idle does the same for the time between rounds. The controllers are
 * kept in station order, and the station number in a report or an idle moment indexes them.
 */
#include "tools/host/session/Session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "tools/common/CharacterTime.h"
#include "tools/common/InstallLayout.h"
#include "tools/console/HttpAddress.h"
#include "tools/history/OutputFile.h"
#include "tools/host/run/RegisterWriter.h"
#include "tools/host/views/Console.h"
#include "tools/line/ResponseTimeout.h"
#include "tools/line/SlaveList.h"
#include "vorlan/command_codes.h"

using line::default_response_timeout;
using line::FrameTrace;
using line::LineBus;
using line::LineLink;
using line::LineSettings;
using line::LineTransport;
using line::read_line_settings;
using line::RoundReport;
using line::RtuLine;
using line::slave_list_text;

Session::Session(StopSignals& signals) : signals_(signals), bus_(&say) {}

// The order matters: whatever still uses a part goes before that part. The broker stops before the
// recording it was started with is finished, and the bus stops before the driver instances its
// rounds work with are dropped.
Session::~Session() {
    mqtt_.stop();
    // A write that ended while the host stopped (its line gone) is still put on record.
    recording_.finish();
    // make_driver gave the signals a transport to watch; it is taken back before the controllers
    // that own the transports go away.
    signals_.watch(nullptr);
    bus_.stop();
    // The instances were created by the plugin, so they are destroyed while its code is still
    // loaded.
    for (const auto& controller : controllers_) controller->device.reset();
    plugin_.reset();
    // The pid is forgotten before the simulator is stopped, so that the signals no longer hold it
    // once the process has ended.
    signals_.watch_child(-1);
    sim_.stop();
}

// Leaves the plugin loaded and sim_pty_ set, and both steer start_rounds when it is called next:
// it does not open the configuration and driver a second time, and line_settings takes the
// simulator's terminal as the device.
Setup Session::start_simulator(const HostOptions& options) {
    // The simulator keeps the line the host is told to use, wherever that
    // came from (options or the configuration): a paced answer takes as long
    // as it would at that speed, and it answers at the slave address polled.
    if (auto failed = open(options)) return failed;
    // Merged only, not checked by line_settings: that would demand a device, and the simulator's
    // terminal does not exist yet.
    LineSettings line;
    if (auto failed = merge_line_settings(options, line)) return failed;
    const std::vector<int> slaves = polled(options);
    // Polling 3 and 5 passes both as a list after --slaves; a single slave, or none named, passes
    // line.slave after --slave, which is then the address from the driver's settings unless one
    // was polled.
    const std::string served =
        slaves.size() > 1 ? slave_list_text(slaves) : std::to_string(line.slave);
    std::vector<std::string> args{"--baud", std::to_string(line.baud), "--parity",
                                  std::string(1, line.parity)};
    args.insert(args.end(), {slaves.size() > 1 ? "--slaves" : "--slave", served});
    // The user's own simulator options come last, after those derived from the line.
    args.insert(args.end(), options.sim_args.begin(), options.sim_args.end());
    SimProcess::Launch launch{options.sim.empty() ? find_simulator() : options.sim, args};
    // The simulator judges its options itself, all of them as it will get
    // them, before it is started: a bad one fails in its own words.
    std::vector<std::string> check = launch.where;
    // The check runs the same program with the same arguments, led by launch.where and --check, so
    // what is judged is what will be started.
    check.push_back("--check");
    check.insert(check.end(), args.begin(), args.end());
    const SimProcess::Answer answer =
        SimProcess::ask(launch.program, check, STDERR_FILENO, launch.timeout);
    // No status at all means the program gave no verdict, which counts as unavailable; a status
    // other than 0 is its refusal of the options, which is a usage error.
    if (!answer.status) return SetupError{ExitCode::unavailable, answer.said};
    if (*answer.status != 0) {
        // The trailing line ends are cut so that the simulator's words fit in the host's own error
        // message.
        std::string said = answer.said;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        return SetupError{ExitCode::usage, said};
    }
    if (options.verbose) launch.sink = [](const std::string& text) { say("sim: " + text); };
    std::string error;
    if (!sim_.start(launch, error)) return SetupError{ExitCode::unavailable, error};
    signals_.watch_child(sim_.pid());
    // Being non-empty also marks that this session has a simulator: line_settings and peer_gone
    // both go by it.
    sim_pty_ = sim_.pty();
    say("simulator " + launch.program + " (pid " + std::to_string(sim_.pid()) + ") on " + sim_pty_ +
        " at " + std::to_string(line.baud) + " " + std::to_string(line.data_bits) + line.parity +
        std::to_string(line.stop_bits) + (slaves.size() > 1 ? ", slaves " : ", slave ") + served);
    return std::nullopt;
}

// Reads the configuration first, because make_driver needs the device ids, documents and
// controllers it holds. An unknown member in it is only warned of; a configuration or plugin that
// does not load ends the setup.
Setup Session::open(const HostOptions& options) {
    std::string error;
    if (!load_bench_config(options.config, config_, error))
        return SetupError{ExitCode::usage, error};
    for (const std::string& member : config_.warnings)
        say("vorlan-host: " + config_.name() + ": unknown member " + member + " (ignored)");
    const std::string path = options.plugin.empty() ? find_plugin() : options.plugin;
    plugin_ = Plugin::load(path, error);
    if (!plugin_) return SetupError{ExitCode::unavailable, error};
    return make_driver(options);
}

// The first source that names any slave wins outright; nothing is merged. With a list of 3 and 5
// on the command line, a single slave option and the configuration's controllers are both ignored.
// The result is empty when no source names one, and callers must allow for that.
std::vector<int> Session::polled(const HostOptions& options) const {
    if (!options.slaves.empty()) return options.slaves;
    if (options.slave) return {*options.slave};
    std::vector<int> slaves;
    for (const auto& [slave, own] : config_.controllers) slaves.push_back(slave);
    return slaves;
}

// May be called again: the controllers and their transports stay as first made, while each gets a
// fresh driver instance. The bus is stopped first, so that no round is running while the instances
// are replaced.
Setup Session::make_driver(const HostOptions& options) {
    bus_.stop();
    const std::vector<int> slaves = polled(options);
    const bool several = slaves.size() > 1;
    // The line's turn order is fixed with its controllers, made once.
    if (controllers_.empty()) {
        // There is at least one controller, even with no slave named. Polling 3 and 5 makes two,
        // with slaves 3 and 5; polling only 3, or nothing, makes one with slave 0, which elsewhere
        // in the session stands for the line's own address.
        for (std::size_t i = 0; i < std::max<std::size_t>(slaves.size(), 1); ++i) {
            auto controller = std::make_unique<Controller>();
            controller->slave = several ? slaves[i] : 0;
            controller->transport = std::make_unique<LineTransport>(bus_, controller->slave, &say);
            controllers_.push_back(std::move(controller));
        }
        for (const auto& [slave, own] : config_.controllers)
            if (std::find(slaves.begin(), slaves.end(), slave) == slaves.end())
                say("vorlan-host: " + config_.name() + ": controllers." + std::to_string(slave) +
                    ": slave " + std::to_string(slave) + " is not polled (ignored)");
    }
    for (const auto& controller : controllers_) {
        // The old instance is gone before the plugin is asked for the next, so a controller does
        // not hold two at once.
        controller->device.reset();
        std::string error;
        controller->device = plugin_->create(error);
        if (!controller->device) return SetupError{ExitCode::unavailable, error};
        controller->transport->set_trace(options.verbose);
        controller->transport->attach(*controller->device);
        // Alone, at the address polled or the line's own.
        const int slave = controller->slave != 0 ? controller->slave
                          : slaves.empty()       ? 0
                                                 : slaves.front();
        // Init parses the user's document, so an exception here is reported as a fault in the
        // configuration, with the slave named when there are several, instead of ending the host.
        try {
            controller->device->Init(std::weak_ptr<QarnController>(),
                                     config_.device_id_of(slave, several),
                                     config_.document_of(slave));
        } catch (const std::exception& e) {
            // The driver lets the JSON library's exceptions out of InitSetting.
            const std::string whose =
                several ? "the driver of slave " + std::to_string(slave) : "the driver";
            return SetupError{ExitCode::usage, config_.name() + ": " + whose +
                                                   " rejected the configuration: " + e.what()};
        }
    }
    signals_.watch(&transport());
    return std::nullopt;
}

// Starts from what the driver holds as its serial settings and lays the command line over it, so
// an option given wins. Should both TCP options be set, the Modbus TCP one is applied last and
// stays. It changes only the settings passed in, so it can be called at several points of the
// setup.
Setup Session::merge_line_settings(const HostOptions& options, LineSettings& settings) const {
    const std::string error = read_line_settings(
        controllers_.empty() ? Json::Value() : controllers_.front()->transport->serial_config(),
        settings);
    if (!error.empty()) return SetupError{ExitCode::usage, config_.name() + ": " + error};
    if (options.device) settings.device = *options.device;
    if (options.tcp) {
        // Over TCP the device field carries the remote end instead of a path, which is why
        // line_settings needs only one check for an empty device.
        settings.link = LineLink::rtu_over_tcp;
        settings.device = *options.tcp;
    }
    if (options.modbus_tcp) {
        settings.link = LineLink::modbus_tcp;
        settings.device = *options.modbus_tcp;
    }
    if (options.baud) settings.baud = *options.baud;
    if (options.parity) settings.parity = *options.parity;
    // Several: each request names its own; this one is the first's.
    if (const std::vector<int> slaves = polled(options); !slaves.empty())
        settings.slave = slaves.front();
    if (options.timeout_ms)
        settings.response_timeout = std::chrono::milliseconds(*options.timeout_ms);
    // Must stay last: the default is worked out from the settings as merged, so a speed changed
    // above has to be in place already.
    if (!settings.response_timeout) settings.response_timeout = default_response_timeout(settings);
    return std::nullopt;
}

// Adds to the merged settings what is needed to open the line. The simulator's terminal replaces
// the configured device, but gives way to an explicit device option and does not apply to a TCP
// link.
Setup Session::line_settings(const HostOptions& options, LineSettings& settings) const {
    if (auto failed = merge_line_settings(options, settings)) return failed;
    if (!sim_pty_.empty() && !options.device && settings.link == LineLink::serial)
        settings.device = sim_pty_;
    if (settings.device.empty())
        return SetupError{ExitCode::usage,
                          "no serial device: give --device PATH, or serialSetting.device or "
                          "benchHost.device in the configuration"};
    return std::nullopt;
}

// Opens two independent stores, the directory of record files and the history store; either, both
// or neither may be asked for. The controllers must exist already, because their addresses go to
// the store and their transports get the callback that saves each record.
Setup Session::open_history(const HostOptions& options) {
    std::string error;
    if (!options.history_dir.empty()) {
        int removed = 0;
        const bool opened = history_.open(options.history_dir, error, removed);
        // Told before the result is checked, so that a removal is reported even when opening the
        // directory then fails.
        if (removed > 0)
            say("history: removed " + std::to_string(removed) +
                " unfinished record(s) an earlier run left in " + options.history_dir);
        if (!opened) return SetupError{ExitCode::usage, "history: " + error};
    }
    if (!options.history.empty()) {
        EventDetector::Options detection;
        // Rounded, not cut: 2.5 seconds becomes 2500 ms, and a fraction that binary floating point
        // holds slightly low does not lose a millisecond.
        detection.line_timeout =
            std::chrono::milliseconds(std::llround(options.line_lost_seconds * 1e3));
        detection.lost_after_rounds = options.lost_after_rounds;
        detection.confirm = config_.confirm;
        // Replaces the delays taken from the configuration just above, so the option wins over the
        // file.
        if (options.no_confirm) detection.confirm = ConfirmDelays::none();
        DutyPlan duties = config_.duty;
        const std::string wrong = apply_duty_options(options.service_hours, options.service_days,
                                                     options.exercise_at, duties);
        if (!wrong.empty()) return SetupError{ExitCode::usage, wrong};
        TierPolicy tiers;
        tiers.raw_ms = std::llround(options.history_raw_days * TierPolicy::kDayMs);
        tiers.minute_ms = std::llround(options.history_minute_days * TierPolicy::kDayMs);
        if (!options.history_budget.empty())
            tiers.budget_bytes = parse_byte_size(options.history_budget);
        // Each controller's address as the store keeps it: alone, the line's own.
        LineSettings line;
        if (auto failed = merge_line_settings(options, line)) return failed;
        std::vector<int> slaves;
        for (const auto& controller : controllers_)
            slaves.push_back(controller->slave != 0 ? controller->slave : line.slave);
        if (auto failed = recording_.open(options.history, std::move(detection), duties, tiers,
                                          options.history_commit_rounds, slaves))
            return failed;
        // First of the outputs, so that they see what it stored.
        observers_.add(recording_, Follows::every_controller);
        recording_.tell(&observers_);
        if (options.scenario_time)
            recording_.set_clock(RoundClock::scenario(std::chrono::seconds(options.step_seconds),
                                                      whole_second(moment_now())));
    }
    if (!history_.is_open() && !recording_.is_open()) return std::nullopt;
    // Every controller's records go into the store; the directory of record
    // files keeps the first controller's.
    for (std::size_t station = 0; station < controllers_.size(); ++station)
        controllers_[station]->transport->set_history(
            [this, station](int round, const unsigned char* data, unsigned len) {
                // The station is captured by value, since the loop that sets this callback has
                // moved on when a record arrives. A failed save does not stop the polling: it is
                // counted, and unsaved() later turns the count into the run's failure. The store
                // below still gets the record.
                if (history_.is_open() && station == 0) {
                    std::string why;
                    if (!history_.save(round, data, len, why)) {
                        ++unsaved_;
                        say("history: round " + std::to_string(round) + " not stored: " + why);
                    }
                }
                if (recording_.is_open()) recording_.saved(station, round, data, len);
            });
    return std::nullopt;
}

// Comes after open_history and open_writes, because it hands over the recording and the write desk
// they set up.
Setup Session::open_mqtt(const HostOptions& options) {
    HostMqttOptions mqtt = options.mqtt;
    mqtt.expire_after = value_expiry(options);
    mqtt.console_url = console_url(options.http);
    // Several controllers: the prefix is the host's, each controller's under it.
    std::vector<int> slaves;
    // A lone controller passes slave 0 here, not its real address.
    for (const auto& controller : controllers_) slaves.push_back(controller->slave);
    return mqtt_.start(mqtt,
                       several() ? config_.device_id
                                 : config_.device_id_of(controllers_.front()->slave, several()),
                       recording_, observers_, options.history, writes(), stats_, slaves);
}

// The guard is made first because the desk is built on it. Events of writes are dropped when no
// store is open, so whoever asked for the write has to report its outcome, as the console does.
void Session::open_writes(const HostOptions& options, const LineSettings& settings) {
    guard_.emplace(interval(options), config_.remote_writable);
    desk_.emplace(transport(), write_patience(settings), *guard_, [this](HistoryEvent event) {
        if (recording_.is_open()) recording_.take_event(std::move(event));
    });
}

std::chrono::seconds Session::value_expiry(const HostOptions& options) const {
    // The line counts as lost after --line-lost without a completed round;
    // the pauses between three rounds on top keep a slow round from
    // expiring values that are still coming.
    const double pauses = 3.0 * std::chrono::duration<double>(interval(options)).count();
    // Rounded up and never below 10 seconds. With 30 s for a lost line and a 5 s interval the
    // values expire after 30 + 15 = 45 s; with 2 s and 0.5 s the sum of 3.5 becomes 4 and is then
    // raised to 10.
    const auto seconds = static_cast<long long>(std::ceil(options.line_lost_seconds + pauses));
    return std::chrono::seconds(std::max<long long>(seconds, 10));
}

// Gives an empty string whenever there is no address that a reader could open, including one that
// does not parse; the parse error itself is dropped here.
std::string Session::console_url(const std::string& http) {
    std::string error;
    const std::optional<HttpAddress> address =
        http.empty() ? std::nullopt : parse_http_address(http, error);
    // A port taken at start is not known yet, and a wildcard address is no
    // place to go to.
    if (!address || address->port == 0 || address->host == "0.0.0.0" || address->host == "::")
        return {};
    return "http://" + address->authority() + "/";
}

// The bus takes the line over and starts its rounds, so everything that hooks into the line or the
// transports has to be in place before this call.
Setup Session::start_line(const LineSettings& settings, LineBus::Options loop_options, bool trace) {
    std::string error;
    auto line = RtuLine::open(settings, error);
    if (!line) return SetupError{ExitCode::unavailable, error};
    // Kept only once the line has opened; the round loop reads it back for its messages.
    line_ = settings;
    if (trace) {
        frame_trace_ = std::make_unique<FrameTrace>(
            &say,
            character_time(settings.baud, settings.data_bits, settings.parity, settings.stop_bits));
        frame_trace_->name_slaves(several());
        // Set before the line is moved into the bus, since this function has no hold on it
        // afterwards. The trace is a member because the line is given only a pointer to it.
        line->set_trace(frame_trace_.get());
    }
    bus_.start(std::move(line), loop_options);
    return std::nullopt;
}

// The line starts last, so that the stores, outputs and statistics are attached before round 1 can
// end. An error on the way returns at once and leaves what was opened to the destructor.
Setup Session::start_rounds(const HostOptions& options) {
    LineSettings settings;
    // With a simulator the plugin is loaded already, and start_simulator has made the driver
    // instances.
    if (!plugin_)
        if (auto failed = open(options)) return failed;
    if (auto failed = line_settings(options, settings)) return failed;
    if (auto failed = open_history(options)) return failed;
    open_writes(options, settings);
    // Filled before any round or idle moment, because each controller's watch is made from these
    // settings on first use and does not see a later change through this code.
    watch_settings_.lost_after =
        std::chrono::milliseconds(std::llround(options.line_lost_seconds * 1e3));
    watch_settings_.lost_after_rounds = options.lost_after_rounds;
    watch_settings_.interval = interval(options);
    if (auto failed = open_mqtt(options)) return failed;
    if (auto failed =
            notifier_.start(options.notify, config_.device_id, recording_, options.history))
        return failed;
    // Whether they came from the command line or the file, these are told.
    if (options.allow_write)
        say("vorlan-host: writes to the controller are on: --allow-write (the console's form)");
    if (options.mqtt.allow_write)
        say("vorlan-host: writes to the controller are on: --mqtt-allow-write (<prefix>/write)");
    for (const auto& controller : controllers_)
        stats_.attach(*controller->transport, controller->slave);
    // Checked before polling starts, so that a bad path fails the setup and not the end of a long
    // run.
    if (!options.stats.empty())
        if (const StoreResult r = check_output_path(options.stats); !r.ok())
            return SetupError{ExitCode::usage, "statistics: " + r.message};
    stats_.write_to(options.stats, options.stats_every);
    LineBus::Options loop;
    loop.interval = interval(options);
    loop.max_rounds = options.rounds;
    loop.reconnect = options.reconnect;
    loop.gap = std::chrono::milliseconds(options.gap_ms);
    // The same limits as in watch_settings_, so that the bus and the watches judge a lost line by
    // the same numbers.
    loop.lost_after = std::chrono::milliseconds(std::llround(options.line_lost_seconds * 1e3));
    loop.lost_after_rounds = options.lost_after_rounds;
    loop.retries = options.retries;
    return start_line(settings, loop, options.trace);
}

// The setup for single commands: it shares the driver, history and write steps with start_rounds
// but starts no broker, notifier or statistics.
Setup Session::start_commands(const HostOptions& options, LineSettings& settings) {
    if (auto failed = open(options)) return failed;
    if (auto failed = line_settings(options, settings)) return failed;
    if (auto failed = open_history(options)) return failed;
    open_writes(options, settings);
    // One round first, so that a write knows the controller's state; then
    // only what is asked (extend_rounds for another).
    return start_line(settings, {interval(options), 1, false});
}

// An empty answer means there is nothing to report: either the session has no simulator or it is
// still running.
std::string Session::peer_gone() {
    int wait_status = 0;
    if (sim_pty_.empty() || sim_.running(wait_status)) return {};
    return "the simulator exited (wait status " + std::to_string(wait_status) + ")";
}

std::string Session::unsaved() const {
    // Read once, so that the test for zero and the number in the text agree.
    const int count = unsaved_;
    if (count == 0) return {};
    return std::to_string(count) + " record(s) could not be stored in " + history_.path();
}

std::chrono::microseconds Session::interval(const HostOptions& options) const {
    const double seconds = options.interval ? *options.interval : config_.interval_seconds;
    // Worked out in whole microseconds, so that fractions of a second survive: 0.25 s becomes
    // 250000.
    return std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)));
}

// Called once per report, before round_ended. It asks the driver, moves the controller's watch on
// and copies the statistics, so a second call for the same report would count the round twice in
// the watch.
std::shared_ptr<const RoundFacts> Session::facts_of(const RoundReport& report) {
    Controller& controller = *controllers_.at(report.station);
    auto facts = std::make_shared<RoundFacts>();
    facts->report = report;
    facts->at = moment_now();
    // Only a block of exactly the record's size is copied into it; with any other length, or none,
    // the facts carry no record.
    if (report.saved.size() == sizeof(Vorlan_Data_t)) {
        facts->record.emplace();
        std::memcpy(&*facts->record, report.saved.data(), sizeof(Vorlan_Data_t));
    }
    facts->report.saved.clear();  // held once, as the record
    // A round that did not complete leaves snapshot and values empty, which the JSON output writes
    // as null when there are several controllers.
    if (report.completed()) {
        facts->snapshot = round_facts::ask_snapshot(*controller.transport);
        facts->values = round_facts::ask_values(*controller.device);
    }
    if (!controller.watch) controller.watch.emplace(watch_settings_);
    // The watch takes the round in before its status is read, so that the status already includes
    // this round.
    facts->line_events = controller.watch->round_ended(report, facts->at);
    facts->line = controller.watch->status(facts->at);
    facts->stats = std::make_shared<const line::StatsSnapshot>(stats_.snapshot_of(report.station));
    return facts;
}

// The guard exists only after open_writes, hence the test. It learns of the round before the
// observers do.
void Session::round_ended(const std::shared_ptr<const RoundFacts>& round) {
    // A write is judged by the first controller's rounds.
    if (guard_ && round->report.station == 0) guard_round(round->report);
    observers_.round_ended(round);
}

void Session::idle() {
    // One moment serves all stations, so their ages are measured from the same instant.
    const Moment at = moment_now();
    for (std::size_t station = 0; station < controllers_.size(); ++station) {
        Controller& controller = *controllers_[station];
        if (!controller.watch) controller.watch.emplace(watch_settings_);
        IdleMoment moment;
        moment.station = station;
        moment.at = at;
        // Taken before the tick, which may change the condition by the passing of time alone. The
        // difference is what lets the live console publish at once instead of waiting for its next
        // refresh.
        const LineCondition before = controller.watch->condition();
        moment.line_events = controller.watch->tick(at);
        moment.changed = controller.watch->condition() != before;
        moment.line = controller.watch->status(at);
        observers_.idle(moment);
    }
}
