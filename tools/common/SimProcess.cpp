#include "tools/common/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/ChildProcess.h"

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const Launch& launch, std::string& error) {
    const std::string& program = launch.program;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv{program, "--pty"};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<ChildStream> streams{ChildStream::ours(STDOUT_FILENO, fds[1])};
    if (!launch.stderr_path.empty())
        streams.push_back(ChildStream::file(STDERR_FILENO, launch.stderr_path));
    // Its own group: the host blocks signals in its threads and stops the
    // simulator itself on Ctrl-C.
    pid_ = spawn_child(argv, streams, true, error);
    close(fds[1]);
    if (pid_ == -1) {
        close(fds[0]);
        return false;
    }
    out_fd_ = fds[0];

    // The first line names the pty.
    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + launch.timeout;
    while (first.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            error = program + ": no PTY line within " + std::to_string(launch.timeout.count()) +
                    " ms";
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
    drain_ = std::thread(&SimProcess::drain, this, launch.sink);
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
    const auto ended = wait_child(pid_, std::chrono::steady_clock::time_point::min());
    if (!ended) return true;
    status = *ended;
    pid_ = -1;
    return false;
}

int SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto ended = wait_child(pid_, std::chrono::steady_clock::now() + timeout);
    if (!ended) return -1;
    pid_ = -1;
    return *ended;
}

int SimProcess::stop(std::chrono::milliseconds grace) {
    int status = -1;
    if (pid_ > 0) {
        status = stop_child(pid_, grace).status;
        pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (out_fd_ != -1) {
        close(out_fd_);
        out_fd_ = -1;
    }
    return status;
}
