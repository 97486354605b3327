#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The controller simulator as a child process: started with --pty, it names
// its pseudo-terminal on the first line of its standard output. Stopped by
// its process id, never by name.
class SimProcess {
public:
    using LineSink = std::function<void(const std::string&)>;

    ~SimProcess();

    // Starts `program` with `args` (--pty is added first) and waits up to
    // `timeout` for its PTY line. Later output lines go to `sink`, if any.
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::chrono::milliseconds timeout, LineSink sink, std::string& error);

    // SIGTERM, then SIGKILL if it has not exited after `grace`; reaps it.
    // Returns its wait status, or -1 if it was not running.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // False once it has exited on its own; `status` then holds its wait status.
    bool running(int& status);

    const std::string& pty() const { return pty_; }
    pid_t pid() const { return pid_; }

private:
    void drain(LineSink sink);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pty_;
    std::string pending_;  // output read past the PTY line
    std::thread drain_;
};
