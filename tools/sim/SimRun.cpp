#include "tools/sim/SimRun.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tools/common/CharacterTime.h"
#include "tools/common/ExitCode.h"
#include "tools/common/ModbusContext.h"
#include "tools/sim/Pty.h"
#include "tools/sim/Relay.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/Server.h"
#include "tools/sim/SlavePlan.h"
#include "tools/sim/TcpListener.h"

namespace {

// The simulator's line is always 8 data bits and 1 stop bit.
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_signal(int) { g_stop = true; }

// SIGINT and SIGTERM set the stop flag, which the serving loop looks at.
void take_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

bool open_log(const std::string& path, LogFile& log) {
    if (path.empty()) return true;
    log.reset(std::fopen(path.c_str(), "w"));
    if (!log) std::fprintf(stderr, "vorlan-sim: %s: %s\n", path.c_str(), std::strerror(errno));
    return log != nullptr;
}

ModbusPtr open_rtu(const std::string& path, const SimOptions& o) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), o.baud, o.parity, kDataBits, kStopBits);
    if (ctx != nullptr && modbus_connect(ctx) == 0) return ModbusPtr(ctx);
    std::fprintf(stderr, "vorlan-sim: %s: %s\n", path.c_str(), modbus_strerror(errno));
    if (ctx != nullptr) modbus_free(ctx);
    return nullptr;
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

int unavailable(const std::string& error) {
    std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
    return exit_status(ExitCode::unavailable);
}

}  // namespace

int run_simulator(SimOptions o) {
    LogFile served_log, fault_log;
    if (!open_log(o.served_log, served_log) || !open_log(o.fault_log, fault_log))
        return exit_status(ExitCode::unavailable);

    std::string error;
    std::unique_ptr<sim::Pty> outer;
    ModbusPtr device;
    Descriptor listener;
    int port = 0;
    int line = -1;
    const bool modbus_tcp = o.modbus_tcp_port.has_value();
    if (o.pty) {
        outer = sim::Pty::open(error);
        if (!outer) return unavailable(error);
        line = outer->master();
    } else if (o.tcp_port || o.modbus_tcp_port) {
        listener.fd =
            sim::listen_tcp(o.bind, modbus_tcp ? *o.modbus_tcp_port : *o.tcp_port, port, error);
        if (listener.fd < 0) return unavailable(error);
        // A master that goes away mid-answer ends its connection, not the simulator.
        std::signal(SIGPIPE, SIG_IGN);
    } else {
        // The Modbus layer sets up the real port (speed, parity, raw mode);
        // from then on the relay moves its bytes.
        device = open_rtu(o.device, o);
        if (!device) return exit_status(ExitCode::unavailable);
        line = modbus_get_socket(device.get());
    }

    // The Modbus layer serves on an inner line that the relay feeds: a pty
    // for RTU frames, a socket pair for Modbus TCP's.
    std::unique_ptr<sim::Pty> inner;
    Descriptor inner_socket;
    ModbusPtr ctx;
    if (modbus_tcp) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return unavailable(std::string("socketpair: ") + std::strerror(errno));
        inner_socket.fd = pair[1];
        ctx.reset(modbus_new_tcp(o.bind.c_str(), port));
        if (!ctx) {
            ::close(pair[0]);
            return unavailable(modbus_strerror(errno));
        }
        modbus_set_socket(ctx.get(), pair[0]);
    } else {
        inner = sim::Pty::open(error);
        if (!inner) return unavailable(error);
        ctx = open_rtu(inner->slave_path(), o);
        if (!ctx) return exit_status(ExitCode::unavailable);
    }
    std::vector<sim::SlavePlan> plans;
    if (!sim::plan_slaves(o, plans, error)) return unavailable(error);
    modbus_set_slave(ctx.get(), plans.front().address);
    modbus_set_error_recovery(ctx.get(), MODBUS_ERROR_RECOVERY_PROTOCOL);
    // Waiting for a request gives up now and then, so that a stop is noticed.
    modbus_set_indication_timeout(ctx.get(), 0, 100 * 1000);

    take_stop_signals();
    // The relay's thread never takes the signals; the serving loop sees the flag.
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    sim::Relay relay(line, modbus_tcp ? inner_socket.fd : inner->master());
    if (listener.fd >= 0) relay.accept_on(listener.fd);
    if (o.pace) {
        // Timers wake within a microsecond or so, not the default 50 µs late:
        // a paced answer's last byte decides when it has arrived.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const auto character = character_time(o.baud, kDataBits, o.parity, kStopBits);
        relay.pace(character, frame_silence(o.baud, character));
    }
    relay.start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    sim::ServeSettings settings;
    settings.exception_code = o.exception_code;
    settings.slow_ms = o.slow_ms;
    settings.rounds = o.rounds;
    settings.step_seconds = o.step_seconds;
    settings.verbose = o.verbose;
    settings.master_retries = o.master_retries;
    sim::Server server(ctx.get(), relay, std::move(plans), served_log.get(), fault_log.get(),
                       settings);

    // The first line of standard output says where the master finds us.
    if (outer) std::printf("PTY %s\n", outer->slave_path().c_str());
    if (listener.fd >= 0) std::printf("%s %d\n", modbus_tcp ? "MODBUS-TCP" : "TCP", port);
    std::fflush(stdout);
    const bool served = server.run(g_stop, error);
    if (served && !g_stop && listener.fd < 0) drain(outer.get(), line);
    relay.stop();
    if (!served) {
        std::fprintf(stderr, "vorlan-sim: %s\n", error.c_str());
        return exit_status(ExitCode::failed);
    }
    return exit_status(ExitCode::ok);
}
