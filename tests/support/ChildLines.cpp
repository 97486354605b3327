#include "tests/support/ChildLines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/ChildProcess.h"

ChildLines::~ChildLines() {
    // Whatever it started goes with it: the child leads a process group of its own.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    if (pid_ > 0) stop_child(pid_, std::chrono::milliseconds(2000));
    if (out_ >= 0) ::close(out_);
}

bool ChildLines::start(const std::vector<std::string>& argv, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    pid_ = spawn_child(argv, {ChildStream::ours(STDOUT_FILENO, fds[1])}, true, error);
    ::close(fds[1]);
    out_ = fds[0];
    return pid_ > 0;
}

std::optional<std::string> ChildLines::next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watched{out_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            if (pending_.empty()) return std::nullopt;
            pending_ += '\n';
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildLines::finish(std::vector<std::string>& lines,
                       std::chrono::steady_clock::time_point deadline) {
    while (auto line = next_line(deadline)) lines.push_back(*line);
    if (pid_ <= 0) return -1;
    const std::optional<int> status = wait_child(pid_, deadline);
    if (!status) {
        ::kill(-pid_, SIGKILL);
        stop_child(pid_, std::chrono::milliseconds(2000));
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return *status;
}

void ChildLines::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}
