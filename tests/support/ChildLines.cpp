/*
 * Reads a child's standard output through a pipe, line by line up to a deadline, and kills its
 * whole process group at the end.
 */
#include "tests/support/ChildLines.h"

#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kReapGrace{2000};

}  // namespace

ChildLines::~ChildLines() {
    // Whatever it started goes with it: the child leads a process group of its own.
    kill_group();
}

void ChildLines::kill_group() {
    // A negative pid signals the whole group; unguarded, a pid of 0 would hit the caller's own.
    if (child_.pid() > 0) ::kill(-child_.pid(), SIGKILL);
    child_.stop(kReapGrace);
}

bool ChildLines::start(const std::vector<std::string>& argv, std::string& error) {
    return child_.start(argv, STDOUT_FILENO, {}, true, error);
}

std::optional<std::string> ChildLines::next_line(std::chrono::steady_clock::time_point deadline) {
    std::string line;
    if (child_.next_line(line, deadline) != PipedChild::Read::line) return std::nullopt;
    return line;
}

// Drains the remaining lines, then returns the raw wait status (exit code 3 gives 768), or -1
// without a child or past the deadline.
int ChildLines::finish(std::vector<std::string>& lines,
                       std::chrono::steady_clock::time_point deadline) {
    while (auto line = next_line(deadline)) lines.push_back(*line);
    if (child_.pid() <= 0) return -1;
    const std::optional<int> status = child_.wait(deadline);
    if (!status) {
        kill_group();
        return -1;
    }
    return *status;
}

// Signals the child alone, not its group.
void ChildLines::kill_now() {
    if (child_.pid() <= 0) return;
    ::kill(child_.pid(), SIGKILL);
    child_.stop(kReapGrace);
}
