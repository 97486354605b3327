// vorlan-sim: the genset controller as a Modbus RTU slave, with a scripted
// genset behind it and switchable faults, for tests and the bench.

#include <getopt.h>
#include <modbus/modbus.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/common/Version.h"
#include "tools/sim/faults.h"
#include "tools/sim/line.h"
#include "tools/sim/scenario.h"
#include "tools/sim/server.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_signal(int) { g_stop = true; }

struct Options {
    bool pty = false;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int slave = 1;
    std::uint64_t rounds = 0;
    int step_seconds = 5;
    std::string served_log;
    std::string fault_log;
    sim::FaultPlan faults;
    int slow_ms = 1500;
    int exception_code = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    double fault_rate = 0.0;
    std::uint32_t seed = 1;
    bool verbose = false;
};

void print_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: vorlan-sim (--pty | --device PATH) [options]\n"
                 "Serves the genset controller's coils 0-79 and holding registers 0-63 as a\n"
                 "Modbus RTU slave, driven by a scripted genset that loops.\n"
                 "\n"
                 "Line:\n"
                 "  --pty               create a pseudo-terminal; print \"PTY <path>\" once it can be opened\n"
                 "  --device PATH       serve a serial device instead\n"
                 "  --baud N            line speed (default 9600)\n"
                 "  --parity N|E|O      parity (default N)\n"
                 "  --slave N           slave address, 1-247 (default 1)\n"
                 "\n"
                 "Scenario:\n"
                 "  --rounds N          exit 0 after serving N rounds (default: until SIGINT or SIGTERM);\n"
                 "                      a round starts with each read of coils 0-7 and ends with the read\n"
                 "                      of registers 42-49 (or, unanswered, with the next round's start)\n"
                 "  --step-seconds S    scenario seconds per round (default 5; 0 holds the first moment;\n"
                 "                      above 5 some phases may be skipped)\n"
                 "  --served-log FILE   at the start of every round, one line with all values served:\n"
                 "                        round <n> t <s> phase <name> coils <80 x 0|1> regs <64 x hhhh,>\n"
                 "                      coil 0 and register 0 first, registers as 4 hex digits joined by ','\n"
                 "  --fault-log FILE    one line per request given a fault, as it comes in:\n"
                 "                        request <n> round <r> fault <name> function <f> address <a> count <c>\n"
                 "\n"
                 "Faults (LIST: request numbers joined by ',', counted from 1 over all requests):\n");
    for (const sim::FaultRow& row : sim::kFaultRows)
        std::fprintf(out, "  %-20s%s\n", (std::string("--") + row.option + " LIST").c_str(), row.help);
    std::fprintf(out,
                 "  --slow-ms MS        delay of a slow answer (default 1500)\n"
                 "  --exception-code C  exception of --exception (default 4, slave device failure;\n"
                 "                      2 is illegal data address)\n"
                 "  --fault-rate P      give every other request a fault with probability P, drawn from\n"
                 "                      drop, bad-crc, exception and slow\n"
                 "  --seed S            seed of those draws (default 1)\n"
                 "\n"
                 "  --verbose           print every request and its fault on standard error\n"
                 "  --help              this text\n"
                 "  --version           the version and the git commit it was built from\n"
                 "\n"
                 "Writes (FC5, FC6, FC15, FC16) are stored; a value once written is served from\n"
                 "then on instead of the scenario's.\n");
}

template <typename T>
bool parse_number(const char* text, T low, T high, T& value) {
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= low && value <= high;
}

bool parse_rate(const char* text, double& rate) {
    char* end = nullptr;
    errno = 0;
    rate = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

enum OptionId : int {
    opt_pty = 256,
    opt_device,
    opt_baud,
    opt_parity,
    opt_slave,
    opt_rounds,
    opt_step_seconds,
    opt_served_log,
    opt_fault_log,
    opt_slow_ms,
    opt_exception_code,
    opt_fault_rate,
    opt_seed,
    opt_verbose,
    opt_help,
    opt_version,
    opt_first_fault,  // one id per row of the fault table from here on
};

bool parse_options(int argc, char** argv, Options& o, bool& help, bool& version) {
    std::vector<option> options = {
        {"pty", no_argument, nullptr, opt_pty},
        {"device", required_argument, nullptr, opt_device},
        {"baud", required_argument, nullptr, opt_baud},
        {"parity", required_argument, nullptr, opt_parity},
        {"slave", required_argument, nullptr, opt_slave},
        {"rounds", required_argument, nullptr, opt_rounds},
        {"step-seconds", required_argument, nullptr, opt_step_seconds},
        {"served-log", required_argument, nullptr, opt_served_log},
        {"fault-log", required_argument, nullptr, opt_fault_log},
        {"slow-ms", required_argument, nullptr, opt_slow_ms},
        {"exception-code", required_argument, nullptr, opt_exception_code},
        {"fault-rate", required_argument, nullptr, opt_fault_rate},
        {"seed", required_argument, nullptr, opt_seed},
        {"verbose", no_argument, nullptr, opt_verbose},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
    };
    for (std::size_t i = 0; i < std::size(sim::kFaultRows); ++i)
        options.push_back({sim::kFaultRows[i].option, required_argument, nullptr,
                           opt_first_fault + static_cast<int>(i)});
    options.push_back({nullptr, 0, nullptr, 0});

    auto bad = [](const char* what, const char* value) {
        std::fprintf(stderr, "vorlan-sim: bad %s '%s'\n", what, value);
        return false;
    };
    int id;
    while ((id = getopt_long(argc, argv, "", options.data(), nullptr)) != -1) {
        switch (id) {
        case opt_pty: o.pty = true; break;
        case opt_device: o.device = optarg; break;
        case opt_baud:
            if (!parse_number(optarg, 50, 4000000, o.baud)) return bad("--baud", optarg);
            break;
        case opt_parity:
            if (std::string_view(optarg).size() != 1 || std::string_view("NEO").find(optarg[0]) == std::string_view::npos)
                return bad("--parity", optarg);
            o.parity = optarg[0];
            break;
        case opt_slave:
            if (!parse_number(optarg, 1, 247, o.slave)) return bad("--slave", optarg);
            break;
        case opt_rounds:
            if (!parse_number<std::uint64_t>(optarg, 1, UINT64_MAX, o.rounds)) return bad("--rounds", optarg);
            break;
        case opt_step_seconds:
            if (!parse_number(optarg, 0, 86400, o.step_seconds)) return bad("--step-seconds", optarg);
            break;
        case opt_served_log: o.served_log = optarg; break;
        case opt_fault_log: o.fault_log = optarg; break;
        case opt_slow_ms:
            if (!parse_number(optarg, 0, 3600000, o.slow_ms)) return bad("--slow-ms", optarg);
            break;
        case opt_exception_code:
            if (!parse_number(optarg, 1, 255, o.exception_code)) return bad("--exception-code", optarg);
            break;
        case opt_fault_rate:
            if (!parse_rate(optarg, o.fault_rate)) return bad("--fault-rate", optarg);
            break;
        case opt_seed:
            if (!parse_number<std::uint32_t>(optarg, 0, UINT32_MAX, o.seed)) return bad("--seed", optarg);
            break;
        case opt_verbose: o.verbose = true; break;
        case opt_help: help = true; return true;
        case opt_version: version = true; return true;
        default: {
            const int row = id - opt_first_fault;
            if (row < 0 || row >= static_cast<int>(std::size(sim::kFaultRows))) return false;  // getopt said why
            std::string error;
            if (!o.faults.add(sim::kFaultRows[row].kind, optarg, error)) {
                std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
                return false;
            }
        }
        }
    }
    if (optind != argc) {
        std::fprintf(stderr, "vorlan-sim: unexpected argument '%s'\n", argv[optind]);
        return false;
    }
    if (o.pty == !o.device.empty()) {
        std::fprintf(stderr, "vorlan-sim: give exactly one of --pty and --device\n");
        return false;
    }
    o.faults.set_random(o.fault_rate, o.seed);
    return true;
}

struct ModbusCloser {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusCloser>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

ModbusPtr open_rtu(const std::string& path, const Options& o) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), o.baud, o.parity, 8, 1);
    if (ctx == nullptr) {
        std::fprintf(stderr, "vorlan-sim: %s: %s\n", path.c_str(), modbus_strerror(errno));
        return nullptr;
    }
    if (modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "vorlan-sim: %s: %s\n", path.c_str(), modbus_strerror(errno));
        modbus_free(ctx);
        return nullptr;
    }
    return ModbusPtr(ctx);
}

// After the last round, lets the master read the last answer before the line closes.
void drain(const sim::Pty* outer, int line) {
    if (outer == nullptr) {
        ::tcdrain(line);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (outer->unread() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    bool version = false;
    if (!parse_options(argc, argv, o, help, version)) {
        std::fprintf(stderr, "Try 'vorlan-sim --help'.\n");
        return kExitUsage;
    }
    if (help) {
        print_help(stdout);
        return 0;
    }
    if (version) {
        std::printf("%s\n", version_text("vorlan-sim").c_str());
        return 0;
    }

    using LogFile = std::unique_ptr<std::FILE, FileCloser>;
    const auto open_log = [](const std::string& path, LogFile& log) {
        if (path.empty()) return true;
        log.reset(std::fopen(path.c_str(), "w"));
        if (!log) std::perror(path.c_str());
        return log != nullptr;
    };
    LogFile served_log, fault_log;
    if (!open_log(o.served_log, served_log) || !open_log(o.fault_log, fault_log)) return kExitFailure;

    std::string error;
    std::unique_ptr<sim::Pty> outer;
    ModbusPtr device;
    int line = -1;
    if (o.pty) {
        outer = sim::Pty::open(error);
        if (!outer) {
            std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
            return kExitFailure;
        }
        line = outer->master();
    } else {
        // The Modbus layer sets up the real port (speed, parity, raw mode);
        // from then on the relay moves its bytes.
        device = open_rtu(o.device, o);
        if (!device) return kExitFailure;
        line = modbus_get_socket(device.get());
    }

    const std::unique_ptr<sim::Pty> inner = sim::Pty::open(error);
    if (!inner) {
        std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    const ModbusPtr ctx = open_rtu(inner->slave_path(), o);
    if (!ctx) return kExitFailure;
    modbus_set_slave(ctx.get(), o.slave);
    modbus_set_error_recovery(ctx.get(), MODBUS_ERROR_RECOVERY_PROTOCOL);
    // Waiting for a request gives up now and then, so that a stop is noticed.
    modbus_set_indication_timeout(ctx.get(), 0, 100 * 1000);

    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The relay's thread never takes the signals; the serving loop sees the flag.
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    sim::Relay relay(line, inner->master());
    relay.start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    sim::ServeSettings settings;
    settings.exception_code = o.exception_code;
    settings.slow_ms = o.slow_ms;
    settings.rounds = o.rounds;
    settings.verbose = o.verbose;
    sim::Server server(ctx.get(), relay, sim::Scenario(o.step_seconds), std::move(o.faults), served_log.get(),
                       fault_log.get(), settings);

    if (outer) {
        std::printf("PTY %s\n", outer->slave_path().c_str());
        std::fflush(stdout);
    }
    const bool served = server.run(g_stop, error);
    if (served && !g_stop) drain(outer.get(), line);
    relay.stop();
    if (!served) {
        std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    return 0;
}
