#include "tools/host/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, LineSink sink, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    std::vector<std::string> argv_text{program, "--pty"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group keeps a terminal's Ctrl-C for us: we stop it.
    // The host blocks signals in its threads; the simulator gets none blocked.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        error = program + ": " + std::strerror(rc);
        return false;
    }
    out_fd_ = fds[0];

    // The first line names the pty.
    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (first.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            error = program + ": no PTY line within " + std::to_string(timeout.count()) + " ms";
            stop();
            return false;
        }
        char buf[256];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) {
            error = program + " ended before naming its pty";
            stop();
            return false;
        }
        first.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t eol = first.find('\n');
    pending_ = first.substr(eol + 1);
    first.resize(eol);
    if (first.rfind("PTY ", 0) != 0 || first.size() <= 4) {
        error = program + ": expected \"PTY <path>\", got \"" + first + "\"";
        stop();
        return false;
    }
    pty_ = first.substr(4);
    // Keep reading, so a talkative simulator never blocks on a full pipe.
    drain_ = std::thread(&SimProcess::drain, this, std::move(sink));
    return true;
}

void SimProcess::drain(LineSink sink) {
    std::string text = std::move(pending_);
    char buf[4096];
    for (;;) {
        std::size_t eol;
        while ((eol = text.find('\n')) != std::string::npos) {
            if (sink) sink(text.substr(0, eol));
            text.erase(0, eol + 1);
        }
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (sink && !text.empty()) sink(text);
}

bool SimProcess::running(int& status) {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
}

int SimProcess::stop(std::chrono::milliseconds grace) {
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(5000);
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (out_fd_ != -1) {
        close(out_fd_);
        out_fd_ = -1;
    }
    return status;
}
