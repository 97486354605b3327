// vorlan-host: loads the driver plug-in as the site host does and drives it
// over a real Modbus RTU line, against the simulator or a controller.
#include <getopt.h>
#include <json/reader.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/InstallLayout.h"
#include "tools/common/SimProcess.h"
#include "tools/common/Version.h"
#include "tools/host/HistoryDir.h"
#include "tools/host/LineTransport.h"
#include "tools/host/Plugin.h"
#include "tools/host/SnapshotTable.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/command_codes.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a round, a write or a file did not come through
constexpr int kExitUsage = 2;   // bad arguments, or nothing to run against

// ---------------------------------------------------------------- console

// Standard output carries only results (tables, snapshot lines); the plug-in's
// own console lines, which it writes to standard output, are sent to standard
// error with everything else, so `--json` output stays clean.
class Console {
public:
    Console() {
        const int fd = dup(STDOUT_FILENO);
        out_ = fd == -1 ? nullptr : fdopen(fd, "w");
        if (out_ == nullptr) out_ = stdout;
        if (out_ != stdout) dup2(STDERR_FILENO, STDOUT_FILENO);
        setvbuf(stdout, nullptr, _IOLBF, 0);
    }

    void out(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }

    // One write of the whole line. The plug-in's lines, on its own threads,
    // reach standard error through standard output's line buffer: flushing
    // that here could put a line it has half written in front of this one.
    void err(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s\n", line.c_str());
    }

private:
    std::mutex mutex_;
    FILE* out_ = stdout;
};

Console& console() {
    static Console instance;
    return instance;
}

void say(const std::string& line) { console().err(line); }

// ---------------------------------------------------------------- signals

std::atomic<bool> g_interrupted{false};
std::atomic<LineTransport*> g_transport{nullptr};
std::atomic<pid_t> g_sim_pid{-1};

// SIGINT and SIGTERM are blocked in every thread and taken by one thread that
// asks the rest to wind down; a second signal ends the process at once.
void take_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (int count = 0;; ++count) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (count > 0) {
                const pid_t sim = g_sim_pid.load();
                if (sim > 0) kill(sim, SIGTERM);
                _exit(128 + sig);
            }
            g_interrupted = true;
            if (LineTransport* transport = g_transport.load()) transport->interrupt();
        }
    }).detach();
}

// ---------------------------------------------------------------- options

struct Options {
    std::string plugin;
    std::string config;
    std::string history;
    bool verbose = false;
    bool json = false;
    int rounds = 0;  // 0: until interrupted
    std::optional<double> interval;
    std::optional<std::string> device;
    std::optional<int> baud;
    std::optional<char> parity;
    std::optional<int> slave;
    std::optional<int> timeout_ms;
    std::string sim;
    std::vector<std::string> sim_args;
    std::vector<std::string> operands;
};

enum OptionId {
    kPlugin = 1000,
    kConfig,
    kHistory,
    kVerbose,
    kJson,
    kRounds,
    kInterval,
    kDevice,
    kBaud,
    kParity,
    kSlave,
    kTimeout,
    kSim,
    kSimPassThrough,
    kHelp,
};

struct OptionRow {
    const char* name;
    int has_arg;
    int id;
    const char* arg;
    const char* help;
};

// Every option of the tool, once; each command takes a subset by name.
constexpr OptionRow kOptions[] = {
    {"device", required_argument, kDevice, "PATH", "serial device of the controller"},
    {"baud", required_argument, kBaud, "N", "line speed (default 9600)"},
    {"parity", required_argument, kParity, "N|E|O", "parity (default N, 8 data bits, 1 stop)"},
    {"slave", required_argument, kSlave, "N", "slave address (default 1)"},
    {"timeout", required_argument, kTimeout, "MS", "answer timeout in ms (default 500)"},
    {"rounds", required_argument, kRounds, "N", "stop after N rounds (default: at SIGINT)"},
    {"interval", required_argument, kInterval, "SECONDS",
     "pause between rounds, fractions allowed (default 1)"},
    {"json", no_argument, kJson, nullptr,
     "write each completed round's snapshot text to stdout, one line per round"},
    {"history", required_argument, kHistory, "DIR", "write every saved record into DIR"},
    {"sim", required_argument, kSim, "PATH", "the simulator (default: vorlan-sim beside this)"},
    {"drop", required_argument, kSimPassThrough, "LIST", "simulator: answer nothing at LIST"},
    {"bad-crc", required_argument, kSimPassThrough, "LIST", "simulator: bad CRC at LIST"},
    {"exception", required_argument, kSimPassThrough, "LIST", "simulator: exception at LIST"},
    {"slow", required_argument, kSimPassThrough, "LIST", "simulator: answer late at LIST"},
    {"wrong-echo", required_argument, kSimPassThrough, "LIST",
     "simulator: echo another value at LIST"},
    {"fault-rate", required_argument, kSimPassThrough, "P", "simulator: random faults, rate P"},
    {"seed", required_argument, kSimPassThrough, "S", "simulator: seed of the random faults"},
    {"slow-ms", required_argument, kSimPassThrough, "MS", "simulator: delay of a late answer"},
    {"exception-code", required_argument, kSimPassThrough, "C",
     "simulator: exception code of --exception"},
    {"step-seconds", required_argument, kSimPassThrough, "S",
     "simulator: scenario seconds per round"},
    {"served-log", required_argument, kSimPassThrough, "FILE",
     "simulator: log what it serves to FILE"},
    {"plugin", required_argument, kPlugin, "PATH",
     "driver plug-in (default: vorlan.so beside this)"},
    {"config", required_argument, kConfig, "FILE", "JSON configuration (see README)"},
    {"verbose", no_argument, kVerbose, nullptr, "show host calls and threshold reports"},
    {"help", no_argument, kHelp, nullptr, "show this help"},
};

struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
    std::vector<std::string> options;
    int (*run)(Options&);
};

int run_simulate(Options& options);
int run_poll(Options& options);
int run_decode(Options& options);
int run_write(Options& options);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"simulate",
         "simulate [OPTIONS] [-- SIMULATOR-ARGS...]",
         "poll the simulator on a pty through the plug-in, showing each round",
         "Starts vorlan-sim --pty as a child, polls it through the plug-in and shows, per\n"
         "round, a progress line on stderr and the snapshot with the queried values on\n"
         "stdout. Fault switches go to the simulator; arguments after -- go there as\n"
         "they are. Runs until --rounds are done or SIGINT, then stops the simulator.",
         {"rounds",         "interval",   "timeout",    "history", "sim",
          "drop",           "bad-crc",    "exception",  "slow",    "slow-ms",
          "exception-code", "wrong-echo", "fault-rate", "seed",    "step-seconds",
          "served-log",     "plugin",     "config",     "verbose", "help"},
         run_simulate},
        {"poll",
         "poll --device PATH [OPTIONS]",
         "poll a controller on a serial line through the plug-in",
         "Polls the controller (9600 8N1, slave 1 unless told otherwise) until --rounds\n"
         "are done or SIGINT. Exit status 0 when every round completed.",
         {"device", "baud", "parity", "slave", "timeout", "rounds", "interval", "json", "history",
          "plugin", "config", "verbose", "help"},
         run_poll},
        {"decode",
         "decode [OPTIONS] FILE...",
         "turn saved 131-byte records into snapshot text, one line per file",
         "Hands each file to a fresh driver through LoadFromCache and writes the\n"
         "driver's snapshot text (code 801). The snapshot's update time is the time of\n"
         "loading, as the driver stamps it. Files of another size are named on stderr\n"
         "and make the exit status 1.",
         {"plugin", "config", "verbose", "help"},
         run_decode},
        {"write",
         "write --device PATH [OPTIONS] REGISTER=VALUE...",
         "write holding registers and report whether the controller confirmed",
         "Writes one register with code 206 and a run of consecutive registers with\n"
         "code 210, waits for the answer and prints \"confirmed\", \"not confirmed\" or\n"
         "\"no answer\" for each write. Numbers are decimal or 0x hex, 0 to 65535.\n"
         "Exit status 0 when every write was confirmed.",
         {"device", "baud", "parity", "slave", "timeout", "plugin", "config", "verbose", "help"},
         run_write},
    };
    return table;
}

const OptionRow* option_row(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

std::string usage_text() {
    std::string text =
        "usage: vorlan-host COMMAND [OPTIONS]\n\n"
        "Loads the vorlan.so driver plug-in as the site host does and drives it over a\n"
        "Modbus RTU line (libmodbus).\n\ncommands:\n";
    for (const Command& command : commands()) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %s\n", command.name, command.summary);
        text += line;
    }
    return text +
           "\n'vorlan-host COMMAND --help' shows a command's options; 'vorlan-host --version'\n"
           "the version and the plug-in it would load.\n";
}

std::string command_help(const Command& command) {
    std::string text = std::string("usage: vorlan-host ") + command.synopsis + "\n\n" +
                       command.details + "\n\noptions:\n";
    for (const std::string& name : command.options) {
        const OptionRow* row = option_row(name);
        const std::string left =
            std::string("--") + row->name + (row->arg ? " " : "") + (row->arg ? row->arg : "");
        char line[200];
        std::snprintf(line, sizeof line, "  %-22s %s\n", left.c_str(), row->help);
        text += line;
    }
    return text;
}

bool parse_int(const char* text, long low, long high, int& out) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// Returns -1 to go on, or the exit status.
int parse_options(const Command& command, int argc, char** argv, Options& options) {
    std::vector<option> longopts;
    for (const std::string& name : command.options) {
        const OptionRow* row = option_row(name);
        longopts.push_back({row->name, row->has_arg, nullptr, row->id});
    }
    longopts.push_back({nullptr, 0, nullptr, 0});

    const auto bad = [&](const std::string& what) {
        std::fprintf(stderr, "vorlan-host %s: %s\n", command.name, what.c_str());
        std::fprintf(stderr, "Try 'vorlan-host %s --help'.\n", command.name);
        return kExitUsage;
    };

    optind = 1;
    opterr = 0;
    int index = -1;
    for (;;) {
        index = -1;
        const int id = getopt_long(argc, argv, ":", longopts.data(), &index);
        if (id == -1) break;
        const std::string arg = optarg ? optarg : "";
        int number = 0;
        switch (id) {
            case kHelp:
                console().out(command_help(command));
                return kExitOk;
            case kPlugin:
                options.plugin = arg;
                break;
            case kConfig:
                options.config = arg;
                break;
            case kHistory:
                options.history = arg;
                break;
            case kVerbose:
                options.verbose = true;
                break;
            case kJson:
                options.json = true;
                break;
            case kSim:
                options.sim = arg;
                break;
            case kDevice:
                options.device = arg;
                break;
            case kRounds:
                if (!parse_int(optarg, 1, 1000000000, number))
                    return bad("--rounds takes a count of at least 1");
                options.rounds = number;
                break;
            case kInterval: {
                char* end = nullptr;
                const double seconds = std::strtod(optarg, &end);
                if (end == optarg || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
                    seconds > 86400)
                    return bad("--interval takes seconds, 0 or more");
                options.interval = seconds;
                break;
            }
            case kBaud:
                if (!parse_int(optarg, 50, 4000000, number)) return bad("bad --baud " + arg);
                options.baud = number;
                break;
            case kParity: {
                const char parity = parse_parity(arg);
                if (parity == 0) return bad("--parity takes N, E or O");
                options.parity = parity;
                break;
            }
            case kSlave:
                if (!parse_int(optarg, 1, 247, number)) return bad("--slave takes 1 to 247");
                options.slave = number;
                break;
            case kTimeout:
                if (!parse_int(optarg, 1, 60000, number))
                    return bad("--timeout takes milliseconds, 1 to 60000");
                options.timeout_ms = number;
                break;
            case kSimPassThrough:
                options.sim_args.push_back(std::string("--") + longopts[index].name);
                options.sim_args.push_back(arg);
                break;
            case ':':
                return bad(std::string("option ") + argv[optind - 1] + " needs a value");
            default:
                return bad(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    const bool after_dashes = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
    for (int i = optind; i < argc; ++i) {
        if (std::strcmp(command.name, "simulate") == 0) {
            if (!after_dashes) return bad(std::string("unexpected argument ") + argv[i]);
            options.sim_args.push_back(argv[i]);
        } else {
            options.operands.push_back(argv[i]);
        }
    }
    return -1;
}

// ---------------------------------------------------------------- session

// The plug-in, one driver from it and the host's Modbus layer under it.
class Session {
public:
    Session() : transport(&say) {}
    ~Session() {
        g_transport = nullptr;
        transport.stop();
        device.reset();  // its code lives in the plug-in, which goes last
    }

    // Loads the plug-in and the configuration, makes a driver and initialises it.
    bool open(const Options& options, std::string& error) {
        if (!load_config(options.config, error)) return false;
        const std::string path = options.plugin.empty()
                                     ? find_plugin()
                                     : options.plugin;
        plugin = Plugin::load(path, error);
        if (!plugin) return false;
        return make_driver(options, error);
    }

    // A fresh driver, initialised like the first.
    bool make_driver(const Options& options, std::string& error) {
        transport.stop();
        device.reset();
        device = plugin->create(error);
        if (!device) return false;
        transport.set_trace(options.verbose);
        transport.attach(*device);
        device->Init(std::weak_ptr<QarnController>(), device_id_, config_);
        g_transport = &transport;
        return true;
    }

    // The line settings: the driver's "serialSetting", then the command line.
    bool line_settings(const Options& options, LineSettings& settings, std::string& error) {
        error = read_line_settings(transport.serial_config(), settings);
        if (!error.empty()) {
            error = config_name() + ": " + error;
            return false;
        }
        if (options.device) settings.device = *options.device;
        if (options.baud) settings.baud = *options.baud;
        if (options.parity) settings.parity = *options.parity;
        if (options.slave) settings.slave = *options.slave;
        if (options.timeout_ms)
            settings.response_timeout = std::chrono::milliseconds(*options.timeout_ms);
        if (settings.device.empty()) {
            error = "no serial device: give --device PATH or serialSetting.device";
            return false;
        }
        return true;
    }

    std::chrono::microseconds interval(const Options& options) const {
        const double seconds = options.interval ? *options.interval : interval_seconds_;
        return std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)));
    }

    bool open_history(const Options& options, std::string& error) {
        if (options.history.empty()) return true;
        if (!history.open(options.history, error)) return false;
        transport.set_history([this](int round, const unsigned char* data, unsigned len) {
            std::string why;
            if (!history.save(round, data, len, why)) say("history: " + why);
        });
        return true;
    }

    std::string snapshot() {
        std::vector<char> buffer(16384);
        for (;;) {
            int retlen = 0;
            const int rc = transport.control(kSnapshotText, nullptr, 0, buffer.data(),
                                             static_cast<int>(buffer.size()), retlen);
            if (rc == 0) return std::string(buffer.data(), static_cast<std::size_t>(retlen));
            if (retlen <= static_cast<int>(buffer.size())) return {};
            buffer.resize(static_cast<std::size_t>(retlen));
        }
    }

    std::unique_ptr<Plugin> plugin;
    LineTransport transport;
    std::unique_ptr<SPModbus> device;
    HistoryDir history;

private:
    std::string config_name() const {
        return config_path_.empty() ? "configuration" : config_path_;
    }

    bool load_config(const std::string& path, std::string& error) {
        config_ = Json::Value(Json::objectValue);
        config_path_ = path;
        if (path.empty()) return true;
        std::ifstream in(path);
        if (!in) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!Json::parseFromStream(builder, in, &config_, &errors)) {
            error = path + ": not JSON: " + errors;
            return false;
        }
        if (!config_.isObject()) {
            error = path + ": the configuration must be a JSON object";
            return false;
        }
        const Json::Value& bench = config_["benchHost"];
        if (bench.isNull()) return true;
        if (!bench.isObject()) {
            error = path + ": benchHost must be an object";
            return false;
        }
        const Json::Value& id = bench["deviceId"];
        if (!id.isNull()) {
            if (!id.isUInt()) {
                error = path + ": benchHost.deviceId must be a whole number";
                return false;
            }
            device_id_ = id.asUInt();
        }
        const Json::Value& interval = bench["intervalSeconds"];
        if (!interval.isNull()) {
            if (!interval.isNumeric() || interval.asDouble() < 0) {
                error = path + ": benchHost.intervalSeconds must be 0 or more";
                return false;
            }
            interval_seconds_ = interval.asDouble();
        }
        return true;
    }

    Json::Value config_;
    std::string config_path_;
    unsigned device_id_ = 1;
    double interval_seconds_ = 1.0;
};

// ---------------------------------------------------------------- rounds

std::string progress_line(const RoundReport& report) {
    char head[160];
    std::snprintf(head, sizeof head, "round %d: %s in %.1f ms, %d requests, %d error%s",
                  report.number, report.completed ? "completed" : "not completed",
                  static_cast<double>(report.duration.count()) / 1000.0, report.requests,
                  report.errors, report.errors == 1 ? "" : "s");
    return report.completed ? head : std::string(head) + " (" + report.reason + ")";
}

struct RoundTally {
    int ended = 0;
    int completed = 0;
    std::string first_failure;
};

// Runs rounds until `rounds` have ended (0: until interrupted); `shown` is
// called for every completed round. `peer_gone` says why the peer went away,
// or nothing while it is there.
RoundTally run_rounds(Session& session, int rounds,
                      const std::function<void(const RoundReport&)>& shown,
                      const std::function<std::string()>& peer_gone = {}) {
    RoundTally tally;
    while (!g_interrupted && (rounds == 0 || tally.ended < rounds)) {
        const auto report = session.transport.next_round(std::chrono::milliseconds(200));
        if (!report) {
            if (peer_gone) {
                const std::string gone = peer_gone();
                if (!gone.empty()) {
                    if (tally.first_failure.empty()) tally.first_failure = gone;
                    break;
                }
            }
            continue;
        }
        ++tally.ended;
        say(progress_line(*report));
        if (report->completed) {
            ++tally.completed;
            shown(*report);
        } else if (tally.first_failure.empty()) {
            tally.first_failure =
                "round " + std::to_string(report->number) + " did not complete: " + report->reason;
        }
    }
    return tally;
}

int finish(const RoundTally& tally, int rounds) {
    if (!tally.first_failure.empty()) {
        say("vorlan-host: " + tally.first_failure);
        return kExitFailed;
    }
    if (rounds > 0 && tally.ended < rounds) {
        say("vorlan-host: interrupted after " + std::to_string(tally.ended) + " of " +
            std::to_string(rounds) + " rounds");
        return kExitFailed;
    }
    return kExitOk;
}

void show_round(Session& session, const RoundReport& report) {
    std::string error;
    const std::string table = snapshot_table(session.snapshot(), error);
    std::string text = "== round " + std::to_string(report.number) + " ==\n";
    text += table.empty() ? "(" + error + ")\n" : table;
    text += "-- Get_Value --\n" + query_table(*session.device) + "\n";
    console().out(text);
}

bool start_line(Session& session, const LineSettings& settings, LineTransport::Options loop_options,
                std::string& error) {
    auto line = RtuLine::open(settings, error);
    if (!line) return false;
    session.transport.start(std::move(line), loop_options);
    return true;
}

// ---------------------------------------------------------------- commands

int fail_setup(const char* command, const std::string& error) {
    say(std::string("vorlan-host ") + command + ": " + error);
    return kExitUsage;
}

int run_simulate(Options& options) {
    const std::string program =
        options.sim.empty() ? find_simulator() : options.sim;
    SimProcess sim;
    std::string error;
    SimProcess::Launch launch{program, options.sim_args};
    if (options.verbose) launch.sink = [](const std::string& line) { say("sim: " + line); };
    if (!sim.start(launch, error)) return fail_setup("simulate", error);
    g_sim_pid = sim.pid();
    say("simulator " + program + " (pid " + std::to_string(sim.pid()) + ") on " + sim.pty());

    int status = kExitUsage;
    {
        Session session;
        LineSettings settings;
        options.device = sim.pty();
        if (!session.open(options, error) || !session.line_settings(options, settings, error) ||
            !session.open_history(options, error) ||
            !start_line(session, settings, {session.interval(options), options.rounds}, error)) {
            say("vorlan-host simulate: " + error);
        } else {
            const auto tally = run_rounds(
                session, options.rounds,
                [&](const RoundReport& report) { show_round(session, report); },
                [&]() -> std::string {
                    int wait_status = 0;
                    if (sim.running(wait_status)) return {};
                    return "the simulator exited (wait status " + std::to_string(wait_status) + ")";
                });
            status = finish(tally, options.rounds);
        }
    }
    g_sim_pid = -1;
    sim.stop();
    return status;
}

int run_poll(Options& options) {
    Session session;
    LineSettings settings;
    std::string error;
    if (!session.open(options, error) || !session.line_settings(options, settings, error) ||
        !session.open_history(options, error) ||
        !start_line(session, settings, {session.interval(options), options.rounds}, error))
        return fail_setup("poll", error);

    const auto tally = run_rounds(session, options.rounds, [&](const RoundReport& report) {
        if (options.json)
            console().out(session.snapshot());
        else
            show_round(session, report);
    });
    return finish(tally, options.rounds);
}

int run_decode(Options& options) {
    if (options.operands.empty()) {
        std::fprintf(stderr, "vorlan-host decode: no FILE given\n");
        return kExitUsage;
    }
    Session session;
    std::string error;
    if (!session.open(options, error)) return fail_setup("decode", error);

    int status = kExitOk;
    bool first = true;
    for (const std::string& name : options.operands) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            say(name + ": " + std::strerror(errno));
            status = kExitFailed;
            continue;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.size() != sizeof(Vorlan_Data_t)) {
            say(name + ": " + std::to_string(bytes.size()) + " bytes, a record is " +
                std::to_string(sizeof(Vorlan_Data_t)));
            status = kExitFailed;
            continue;
        }
        // The snapshot is rebuilt only for a newer load time; records loaded
        // within one second would share one text. A fresh driver each has its own.
        if (!first && !session.make_driver(options, error)) return fail_setup("decode", error);
        first = false;
        session.device->LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        console().out(session.snapshot());
    }
    return status;
}

struct RegisterWrite {
    int address;
    std::vector<std::uint16_t> values;
};

bool parse_word(const std::string& text, int& out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() || value > 0xFFFF) return false;
    out = static_cast<int>(value);
    return true;
}

// REGISTER=VALUE arguments, consecutive registers joined into one write.
bool parse_writes(const std::vector<std::string>& operands, std::vector<RegisterWrite>& writes,
                  std::string& error) {
    for (const std::string& operand : operands) {
        const std::size_t eq = operand.find('=');
        int address = 0, value = 0;
        if (eq == std::string::npos || !parse_word(operand.substr(0, eq), address) ||
            !parse_word(operand.substr(eq + 1), value)) {
            error = "\"" + operand + "\" is not REGISTER=VALUE (0 to 65535 each)";
            return false;
        }
        if (!writes.empty()) {
            RegisterWrite& last = writes.back();
            if (address == last.address + static_cast<int>(last.values.size()) &&
                last.values.size() < 123) {
                last.values.push_back(static_cast<std::uint16_t>(value));
                continue;
            }
        }
        writes.push_back({address, {static_cast<std::uint16_t>(value)}});
    }
    if (writes.empty()) error = "nothing to write: give REGISTER=VALUE";
    return !writes.empty();
}

const char* outcome_text(int outcome) {
    switch (outcome) {
        case kOutcomeConfirmed:
            return "confirmed";
        case kOutcomeNotConfirmed:
            return "not confirmed";
        default:
            return "no answer";
    }
}

int run_write(Options& options) {
    std::vector<RegisterWrite> writes;
    std::string error;
    if (!parse_writes(options.operands, writes, error)) return fail_setup("write", error);

    Session session;
    LineSettings settings;
    if (!session.open(options, error) || !session.line_settings(options, settings, error) ||
        !start_line(session, settings, {std::nullopt, 0}, error))
        return fail_setup("write", error);

    // Long enough for libmodbus to give up on the answer and recover the line.
    const auto patience = 3 * settings.response_timeout + std::chrono::seconds(1);
    int status = kExitOk;
    for (const RegisterWrite& write : writes) {
        std::vector<std::uint16_t> in{static_cast<std::uint16_t>(write.address)};
        in.insert(in.end(), write.values.begin(), write.values.end());
        const int code = write.values.size() == 1 ? kWriteRegister : kWriteRegisters;
        int retlen = 0;
        session.transport.control(code, in.data(), static_cast<int>(in.size() * 2), nullptr, 0,
                                  retlen);
        session.transport.wait_idle(
            std::chrono::duration_cast<std::chrono::milliseconds>(patience));
        if (g_interrupted) return kExitFailed;

        int outcome = kOutcomePending;
        session.transport.control(0, nullptr, 0, &outcome, sizeof outcome, retlen);

        std::string what =
            write.values.size() == 1
                ? "register " + std::to_string(write.address) + " = "
                : "registers " + std::to_string(write.address) + "-" +
                      std::to_string(write.address + static_cast<int>(write.values.size()) - 1) +
                      " = ";
        for (std::size_t i = 0; i < write.values.size(); ++i)
            what += (i ? "," : "") + std::to_string(write.values[i]);
        console().out(what + ": " + outcome_text(outcome) + "\n");
        if (outcome != kOutcomeConfirmed) status = kExitFailed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    console();  // before anything writes to standard output
    if (argc < 2) {
        std::fputs(usage_text().c_str(), stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--version") {
        // With the plug-in this host would load, so an installation can be checked.
        const std::string plugin = find_plugin();
        const std::string carried = plugin_version(plugin);
        console().out(version_text("vorlan-host") + "\nplug-in " + plugin + ": " +
                      (carried.empty() ? "not found or carries no version" : carried) + "\n");
        return kExitOk;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        if (argc > 2) {
            for (const Command& command : commands())
                if (argv[2] == std::string(command.name)) {
                    console().out(command_help(command));
                    return kExitOk;
                }
        }
        console().out(usage_text());
        return kExitOk;
    }
    for (const Command& command : commands()) {
        if (name != command.name) continue;
        Options options;
        const int parsed = parse_options(command, argc - 1, argv + 1, options);
        if (parsed != -1) return parsed;
        take_signals();
        return command.run(options);
    }
    std::fprintf(stderr, "vorlan-host: unknown command \"%s\"\n", name.c_str());
    std::fputs(usage_text().c_str(), stderr);
    return kExitUsage;
}
