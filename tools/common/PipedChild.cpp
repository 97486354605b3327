/*
 * Runs a child with one stream on a pipe and cuts the bytes that arrive into lines. After start,
 * reading works on fd_ and pending_ while waiting and stopping work on pid_, which lets SimProcess
 * read on one thread and stop the child from another.
 */
#include "tools/common/PipedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PipedChild::~PipedChild() {
    stop(std::chrono::seconds(2));
    if (fd_ != -1) close(fd_);
}

bool PipedChild::start(const std::vector<std::string>& argv, int piped,
                       std::vector<ChildStream> others, bool own_group, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    others.push_back(ChildStream::ours(piped, fds[1]));
    pid_ = spawn_child(argv, others, own_group, error);
    // The child has its own copy of the write end. If ours stayed open, the pipe would not report
    // its end when the child exits.
    close(fds[1]);
    if (pid_ == -1) {
        close(fds[0]);
        return false;
    }
    fd_ = fds[0];
    return true;
}

PipedChild::Read PipedChild::next_line(std::string& line,
                                       std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered lines go out before the deadline is looked at: with "ab\ncd" pending, the
        // caller gets "ab" and "cd" waits for the rest.
        const std::size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            return Read::line;
        }
        if (fd_ == -1) return Read::end;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Read::timeout;
        pollfd pfd{fd_, POLLIN, 0};
        // poll takes an int, which the milliseconds up to time_point::max() would overflow, so a
        // long wait becomes -1, no limit.
        const int ready =
            poll(&pfd, 1, left > std::chrono::hours(1) ? -1 : static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Read::timeout;
        char buffer[4096];
        const ssize_t n = ready < 0 ? -1 : read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (pending_.empty()) return Read::end;
            line = std::move(pending_);
            pending_.clear();
            return Read::line;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> PipedChild::wait(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0) return -1;
    const auto status = wait_child(pid_, deadline);
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    if (status) pid_ = -1;
    return status;
}

ChildEnd PipedChild::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return {-1, false};
    const ChildEnd end = stop_child(pid_, grace);
    pid_ = -1;
    return end;
}
