// vorlan-host run as a service manager runs a Type=notify service: the
// notify socket bound here, as the manager binds it, no manager needed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FixtureText.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/ChildProcess.h"
#include "tools/host/tests/BenchFixture.h"

namespace {

// The socket a service manager gives in NOTIFY_SOCKET: a path, or '@' and
// an abstract name. Every datagram is kept, in order, as its lines.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) : name_(name) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        else
            ++length;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        if (!bound_) error_ = std::strerror(errno);
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
        if (bound_ && name_[0] == '/') unlink(name_.c_str());
    }

    bool bound() const { return bound_; }
    const std::string& error() const { return error_; }

    // Takes datagrams until `done` holds for the lines so far; false if it
    // does not by `deadline`.
    bool read_until(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::steady_clock::time_point deadline) {
        while (!done(lines_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd in{fd_, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            std::istringstream message(std::string(buffer, static_cast<std::size_t>(got)));
            for (std::string line; std::getline(message, line);) lines_.push_back(line);
        }
        return true;
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
    std::string error_;
    std::vector<std::string> lines_;
};

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    std::size_t count = 0;
    for (const std::string& each : lines) count += each == line;
    return count;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& head) {
    std::size_t count = 0;
    for (const std::string& each : lines) count += each.rfind(head, 0) == 0;
    return count;
}

// The host as a child, stopped by its pid on every way out of the test.
struct HostChild {
    ~HostChild() {
        if (pid > 0) stop_child(pid, std::chrono::seconds(5));
    }
    pid_t pid = -1;
};

TEST(ServiceNotify, ReadyKeepAliveAndStoppingGoToTheNotifySocket) {
    const struct Case {
        const char* what;
        std::string socket;        // empty: a path in the test's directory
        std::string watchdog_pid;  // empty: unset
        bool keep_alive;           // WATCHDOG=1 expected
    } cases[] = {
        {"a path, the watchdog ours", "", "", true},
        {"an abstract name, the watchdog another process's",
         "@vorlan-notify-test-" + std::to_string(getpid()), "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = c.socket.empty() ? dir.file("notify") : c.socket;
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound()) << name << ": " << manager.error();
        // Half of it is the keep-alive's period: 100 ms, several within any round.
        std::vector<std::string> argv{"/usr/bin/env", "NOTIFY_SOCKET=" + name,
                                      "WATCHDOG_USEC=200000"};
        if (!c.watchdog_pid.empty()) argv.push_back("WATCHDOG_PID=" + c.watchdog_pid);
        argv.insert(argv.end(), {VORLAN_HOST_PATH, "simulate", "--interval", "0", "--timeout",
                                 std::to_string(kTestTimeout.count()), "--sim", VORLAN_SIM_PATH,
                                 "--plugin", VORLAN_PLUGIN_PATH});
        const std::string err = dir.file("stderr");
        std::string error;
        HostChild host;
        host.pid = spawn_child(
            argv,
            {ChildStream::file(STDIN_FILENO, "/dev/null"),
             ChildStream::file(STDOUT_FILENO, "/dev/null"), ChildStream::file(STDERR_FILENO, err)},
            false, error);
        ASSERT_GT(host.pid, 0) << error;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;

        ASSERT_TRUE(manager.read_until(
            [](const auto& lines) { return count_of(lines, "READY=1") == 1; }, deadline))
            << file_text(err);
        const auto ready = std::find(manager.lines().begin(), manager.lines().end(), "READY=1");
        EXPECT_EQ(std::count(manager.lines().begin(), ready, "WATCHDOG=1"), 0)
            << "no keep-alive before the host is ready";
        ASSERT_NE(ready + 1, manager.lines().end());
        EXPECT_EQ(ready[1].rfind("STATUS=polling /dev/pts/", 0), 0u) << ready[1];

        // Ten rounds give a status line; with the keep-alive, three of it too.
        ASSERT_TRUE(manager.read_until(
            [&](const auto& lines) {
                return count_starting(lines, "STATUS=round 10 completed") == 1 &&
                       (!c.keep_alive || count_of(lines, "WATCHDOG=1") >= 3);
            },
            deadline))
            << file_text(err);

        // A reload request changes nothing, says so, and the host goes on.
        ASSERT_EQ(kill(host.pid, SIGHUP), 0);
        ASSERT_TRUE(wait_until(
            [&] {
                return file_text(err).find("SIGHUP: reloading is not supported") !=
                       std::string::npos;
            },
            deadline))
            << file_text(err);
        const std::size_t before = count_of(manager.lines(), "WATCHDOG=1");
        const std::size_t statuses = count_starting(manager.lines(), "STATUS=");
        ASSERT_TRUE(manager.read_until(
            [&](const auto& lines) {
                return count_starting(lines, "STATUS=") > statuses &&
                       (!c.keep_alive || count_of(lines, "WATCHDOG=1") >= before + 2);
            },
            deadline))
            << "still polling after SIGHUP: " << file_text(err);

        ASSERT_EQ(kill(host.pid, SIGTERM), 0);
        ASSERT_TRUE(manager.read_until(
            [](const auto& lines) { return count_of(lines, "STOPPING=1") == 1; }, deadline))
            << file_text(err);
        const auto status = wait_child(host.pid, deadline);
        ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
        host.pid = -1;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n"
                                                                     << file_text(err);
        // Nothing after STOPPING=1 but what was in flight; never a second one.
        EXPECT_EQ(count_of(manager.lines(), "STOPPING=1"), 1u);
        EXPECT_EQ(count_of(manager.lines(), "READY=1"), 1u);
        if (!c.keep_alive) {
            EXPECT_EQ(count_of(manager.lines(), "WATCHDOG=1"), 0u);
        }
    }
}

}  // namespace
