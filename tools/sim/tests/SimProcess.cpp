/*
 * Runs the simulator as a child process and gives tests a master, scratch files and a log reader
 * to go with it. The constructor spawns the child with its stdout on a pipe and waits there for
 * the line that names the pty. From then on pid_ tells the state: above zero there is a child to
 * signal and reap, -1 means there is none. Both stop() and the destructor rely on wait_exit()
 * resetting it.
 */
#include "tools/sim/tests/SimProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

constexpr int kStartTimeoutMs = 5000;

// The "PTY <path>" line, read byte by byte so nothing after it is swallowed.
std::string read_pty_line(int fd) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Polling in slices of 50 ms lets the deadline be checked while the child prints nothing.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        // The constructor has closed its own write end, so a child that dies early shows up here
        // as end of file at once, not after the full timeout.
        if (::read(fd, &c, 1) != 1) return "";
        if (c == '\n') break;
        line += c;
    }
    // "PTY /dev/pts/4" gives "/dev/pts/4"; a line with another start gives an empty path, which
    // callers take as a failed start.
    return line.rfind("PTY ", 0) == 0 ? line.substr(4) : "";
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& stderr_path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdout does not inherit O_CLOEXEC, so it survives the exec while both original
    // pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);

    std::vector<std::string> argv_text = {VORLAN_SIM_PATH, "--pty"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers borrow the strings in argv_text, which must be complete before the loop and
    // outlive the spawn.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, VORLAN_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (rc != 0) {
        // posix_spawn leaves the pid unspecified on failure, and stop() would signal whatever
        // number stood there.
        pid_ = -1;
        return;
    }
    pty_ = read_pty_line(stdout_);
}

SimProcess::~SimProcess() {
    // The child goes before the pipe is closed, so a last write to its stdout cannot raise
    // SIGPIPE.
    if (pid_ > 0) stop();
    if (stdout_ >= 0) ::close(stdout_);
}

int SimProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const int code = wait_exit(std::chrono::milliseconds(3000));
    // The code cannot tell a hang from a death by signal, as both give -1. A pid_ still set can:
    // wait_exit() clears it once the child is reaped.
    if (pid_ > 0) {  // it hung: make sure it goes
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return code;
}

int SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        // WNOHANG returns 0 while the child runs, which leads to the deadline check and a short
        // sleep. With a timeout of zero the child is still looked at once.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ModbusPtr connect_master(const std::string& path, int timeout_ms) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1));
    if (!ctx) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    modbus_set_response_timeout(ctx.get(), 0, static_cast<std::uint32_t>(timeout_ms) * 1000);
    if (modbus_connect(ctx.get()) != 0) {
        modbus_free(ctx.release());
        return nullptr;
    }
    return ctx;
}

TempFile::TempFile(const std::string& stem) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would read as directories:
    // "Cases/SimFault" becomes "Cases_SimFault".
    for (char& c : name)
        if (c == '/') c = '_';
    path_ = testing::TempDir() + "vorlan-sim-" + name + "-" + std::to_string(::getpid()) + "-" + stem;
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

std::vector<sim::ServedRound> read_served_log(const std::string& path) {
    std::vector<sim::ServedRound> rounds;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto round = sim::parse_served(line);
        // A bad line fails the test but reading goes on; a file that cannot be opened gives an
        // empty list and no failure here.
        EXPECT_TRUE(round) << "unparsable served-log line: " << line;
        if (round) rounds.push_back(*round);
    }
    return rounds;
}
