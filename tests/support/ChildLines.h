#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/PipedChild.h"

// A child process whose standard output the test reads line by line. It
// leads a process group of its own, and it and what it started are stopped
// by that id when the test is done with it, whichever way.
class ChildLines {
public:
    ChildLines() = default;
    ~ChildLines();
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;

    bool start(const std::vector<std::string>& argv, std::string& error);

    // Its next line; none once it has closed its output, or at `deadline`.
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);
    // All it says until it ends (or `deadline`), and its wait status then
    // (-1: still running at the deadline, so stopped).
    int finish(std::vector<std::string>& lines, std::chrono::steady_clock::time_point deadline);
    // SIGKILL at once, reaped.
    void kill_now();

    pid_t pid() const { return child_.pid(); }

private:
    void kill_group();

    PipedChild child_;  // the lines are read as the tools read their children's
};

// A generous bound for a child's work on a loaded machine: only for not
// hanging when something is wrong, never for judging a result.
inline std::chrono::steady_clock::time_point child_deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(120);
}
