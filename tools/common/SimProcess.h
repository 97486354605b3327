#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/PipedChild.h"

// The controller simulator as a child process: started with --pty, it names
// its pseudo-terminal on the first line of its standard output ("PTY
// <path>"); started with --tcp or --modbus-tcp, the port it listens on ("TCP
// <port>", "MODBUS-TCP <port>"). Stopped by its process id, never by name.
class SimProcess {
public:
    using LineSink = std::function<void(const std::string&)>;

    struct Launch {
        std::string program;
        std::vector<std::string> args;            // after `where`
        std::vector<std::string> where{"--pty"};  // or {"--tcp", "0"}, {"--modbus-tcp", "0"}
        std::chrono::milliseconds timeout{5000};  // for the PTY line
        LineSink sink{};                          // its later output lines, if wanted
        std::string stderr_path{};                // empty: its standard error is ours
    };

    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // What `program` says to `args` (after --check or --help): its output
    // on `stream` (standard output or error), then its exit status, 0 or
    // nonzero; no status, with `said` telling why, if it could not be
    // started or did not end within `timeout`. It serves nothing meanwhile.
    struct Answer {
        std::optional<int> status;
        std::string said;
    };
    static Answer ask(const std::string& program, const std::vector<std::string>& args, int stream,
                      std::chrono::milliseconds timeout);

    // Starts the simulator and waits for its PTY line.
    bool start(const Launch& launch, std::string& error);

    // SIGTERM, then SIGKILL if it has not exited after `grace`; reaps it.
    // Returns its wait status, or -1 if it was not running.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Waits up to `timeout` for it to end by itself: its wait status, or -1
    // if it was not running or still runs.
    int wait_exit(std::chrono::milliseconds timeout);

    // False once it has exited on its own; `status` then holds its wait status.
    bool running(int& status);

    const std::string& pty() const { return pty_; }
    // The port it listens on, with --tcp or --modbus-tcp; else 0.
    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }

private:
    PipedChild child_;
    std::string pty_;
    int port_ = 0;
    std::thread drain_;
};
