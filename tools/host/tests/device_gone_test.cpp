// The line going away under a running vorlan-host, and the host itself
// stopped or killed: how it ends, what it says, and that no simulator or
// pty bridge outlives the case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProcStat.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/PipedChild.h"
#include "tools/host/tests/BenchFixture.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Whether process `pid` has ended (gone, or a zombie left for its reaper).
bool ended(pid_t pid) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    const std::optional<std::string> text = proc_stat(std::to_string(pid));
    if (!text) return true;
    std::istringstream stat(*text);
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    return wait_until([pid] { return ended(pid); }, clock_type::now() + limit,
                      std::chrono::milliseconds(5));
}

// A child of this test, stopped by its pid when the object goes.
struct Child {
    ~Child() { stop(); }
    void stop() {
        if (pid > 0) stop_child(pid, std::chrono::seconds(2));
        pid = -1;
    }
    pid_t pid = -1;
};

// A pty pair from socat, its two ends links in `dir`; the simulator serves
// one end (--device), the host polls the other.
struct Bridge {
    Bridge(const TempDir& dir) : host_end(dir.file("host")), sim_end(dir.file("sim")) {}

    bool start() {
        std::filesystem::remove(host_end);
        std::filesystem::remove(sim_end);
        std::string error;
        socat.pid = spawn_child(
            {"/usr/bin/socat", "pty,raw,echo=0,link=" + host_end, "pty,raw,echo=0,link=" + sim_end},
            {}, false, error);
        EXPECT_GT(socat.pid, 0) << error;
        if (!wait_until(
                [this] {
                    return std::filesystem::exists(host_end) && std::filesystem::exists(sim_end);
                },
                clock_type::now() + kHangGuard, std::chrono::milliseconds(5)))
            return false;
        sim.pid = spawn_child({VORLAN_SIM_PATH, "--device", sim_end}, {}, false, error);
        EXPECT_GT(sim.pid, 0) << error;
        return socat.pid > 0 && sim.pid > 0;
    }

    std::string host_end, sim_end;
    Child socat, sim;
};

enum class Act {
    kill_simulator,
    kill_bridge,
    restart_bridge,
    interrupt_a_wait,
    kill_host,
    remove_history
};

struct Case {
    const char* name;
    Act act;
    bool bridged;  // poll over socat; else simulate
    std::vector<std::string> extra;
    int exit_code;        // -1: killed
    const char* message;  // on stderr, the last of those waited for
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The longest response timeout the host takes.
constexpr std::chrono::milliseconds kLongTimeout{60000};
const std::string kLongTimeoutMs = std::to_string(kLongTimeout.count());

// One case a line.
// clang-format off
const Case kCases[] = {
    {"simulator_killed_under_simulate", Act::kill_simulator, false, {}, 1, "device gone: "},
    {"bridge_killed_under_poll", Act::kill_bridge, true, {}, 1, "device gone: "},
    {"bridge_back_with_reconnect", Act::restart_bridge, true, {"--reconnect"}, 1, "the line is back on"},
    {"interrupt_while_an_answer_is_awaited", Act::interrupt_a_wait, false,
     {"--rounds", "2", "--timeout", kLongTimeoutMs, "--drop", "23"}, 1, "interrupted after 1 of 2 rounds"},
    {"host_killed", Act::kill_host, false, {}, -1, ""},
    {"history_directory_removed", Act::remove_history, false, {}, 1, "record(s) could not be stored in"},
};
// clang-format on

class DeviceGone : public ::testing::TestWithParam<Case> {
protected:
    // Reads the host's stderr until a line holds `text`.
    bool wait_for(const std::string& text) {
        const auto give_up = clock_type::now() + kHangGuard;
        std::string line;
        while (host_.next_line(line, give_up) == PipedChild::Read::line) {
            err_ += line + "\n";
            static const std::regex named(R"(^simulator .* \(pid (\d+)\) on )");
            std::smatch m;
            if (sim_pid_ <= 0 && std::regex_search(line, m, named)) sim_pid_ = std::stoi(m[1]);
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void drain() {
        std::string line;
        while (host_.next_line(line, clock_type::now() + kHangGuard) == PipedChild::Read::line)
            err_ += line + "\n";
    }

    PipedChild host_;
    std::string err_;
    pid_t sim_pid_ = -1;
};

TEST_P(DeviceGone, EndsAsItShouldAndLeavesNothingRunning) {
    const Case& c = GetParam();
    TempDir dir;
    Bridge bridge(dir);
    std::vector<std::string> args{VORLAN_HOST_PATH, c.bridged ? "poll" : "simulate",
                                  "--interval",     "0",
                                  "--plugin",       VORLAN_PLUGIN_PATH};
    if (c.bridged) {
        ASSERT_TRUE(bridge.start());
        args.insert(args.end(), {"--device", bridge.host_end});
    } else {
        args.insert(args.end(), {"--sim", VORLAN_SIM_PATH});
    }
    if (c.act != Act::interrupt_a_wait)
        args.insert(args.end(), {"--timeout", std::to_string(kTestTimeout.count())});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string history = dir.file("history");
    if (c.act == Act::remove_history) args.insert(args.end(), {"--history-dir", history});
    const std::string faults = dir.file("faults.log");
    if (!c.bridged) args.insert(args.end(), {"--", "--fault-log", faults});
    std::string error;
    ASSERT_TRUE(host_.start(args, STDERR_FILENO, {ChildStream::file(STDOUT_FILENO, "/dev/null")},
                            false, error))
        << error;

    // Request 23 is the first of round 2: round 1 completes either way.
    ASSERT_TRUE(wait_for("round 1: completed")) << err_;
    switch (c.act) {
        case Act::kill_simulator:
            ASSERT_GT(sim_pid_, 0) << err_;
            ::kill(sim_pid_, SIGKILL);
            break;
        case Act::kill_bridge:
            ::kill(bridge.socat.pid, SIGKILL);
            break;
        case Act::restart_bridge:
            ::kill(bridge.socat.pid, SIGKILL);
            bridge.socat.stop();
            ASSERT_TRUE(wait_for("reopening it in 0.5 s")) << err_;
            bridge.sim.stop();
            ASSERT_TRUE(bridge.start());
            ASSERT_TRUE(wait_for(c.message)) << err_;
            ASSERT_TRUE(wait_for(": completed")) << err_;
            ::kill(host_.pid(), SIGINT);
            break;
        case Act::interrupt_a_wait: {
            // The answer to round 2's first request is dropped: the host waits
            // out a minute unless the signal ends the wait.
            ASSERT_TRUE(wait_until(
                [&] {
                    std::ifstream in(faults);
                    const std::string text(std::istreambuf_iterator<char>(in), {});
                    return text.find("request 23 ") != std::string::npos;
                },
                clock_type::now() + kHangGuard, std::chrono::milliseconds(5)))
                << "request 23 never came";
            ::kill(host_.pid(), SIGINT);
            break;
        }
        case Act::kill_host:
            ::kill(host_.pid(), SIGKILL);
            break;
        case Act::remove_history:
            std::filesystem::remove_all(history);
            ASSERT_TRUE(wait_for("not stored: " + history + "/")) << err_;
            ::kill(host_.pid(), SIGINT);
            break;
    }
    drain();
    // Half the longest response timeout: a host that waited out an awaited
    // answer would take all of it.
    const auto status = host_.wait(clock_type::now() + kLongTimeout / 2);
    ASSERT_TRUE(status) << "vorlan-host did not end\n" << err_;
    if (c.exit_code < 0) {
        EXPECT_TRUE(WIFSIGNALED(*status));
    } else {
        ASSERT_TRUE(WIFEXITED(*status)) << err_;
        EXPECT_EQ(WEXITSTATUS(*status), c.exit_code) << err_;
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    }
    if (c.act == Act::kill_bridge) {
        EXPECT_NE(err_.find("device gone: " + bridge.host_end), std::string::npos) << err_;
    }
    if (sim_pid_ > 0) {
        EXPECT_TRUE(ends_within(sim_pid_, kHangGuard))
            << "simulator " << sim_pid_ << " outlived it";
    }
    // A simulator whose line went away ends by itself.
    if (c.act == Act::kill_bridge && bridge.sim.pid > 0) {
        EXPECT_TRUE(wait_child(bridge.sim.pid, clock_type::now() + kHangGuard));
        bridge.sim.pid = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Line, DeviceGone, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
