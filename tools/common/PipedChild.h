#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ChildProcess.h"

// A child process with one of its output streams on a pipe to us, read line
// by line with a deadline. Stopped by its process id, never by name; the
// pipe stays open until the object goes, so the child's last lines never
// meet a broken pipe.
class PipedChild {
public:
    enum class Read { line, end, timeout };

    PipedChild() = default;
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // Starts argv[0] with its stream `piped` (standard output or error) on the
    // pipe and `others` as given. False with `error` set if it cannot start.
    bool start(const std::vector<std::string>& argv, int piped, std::vector<ChildStream> others,
               bool own_group, std::string& error);

    // The next line, without its newline; a last piece without one counts as
    // a line. `end` once the pipe is closed on the child's side.
    Read next_line(std::string& line, std::chrono::steady_clock::time_point deadline);

    // Its wait status once it has ended; none while it runs at `deadline`.
    std::optional<int> wait(std::chrono::steady_clock::time_point deadline);

    // SIGTERM, then SIGKILL after `grace`; reaped either way. Its wait status,
    // or -1 if it was not running.
    ChildEnd stop(std::chrono::milliseconds grace);

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};
