#include "tools/common/SimProcess.h"

#include <unistd.h>

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const Launch& launch, std::string& error) {
    const std::string& program = launch.program;
    std::vector<std::string> argv{program, "--pty"};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<ChildStream> streams;
    if (!launch.stderr_path.empty())
        streams.push_back(ChildStream::file(STDERR_FILENO, launch.stderr_path));
    // Its own group: the host blocks signals in its threads and stops the
    // simulator itself on Ctrl-C.
    if (!child_.start(argv, STDOUT_FILENO, streams, true, error)) return false;

    std::string first;
    switch (child_.next_line(first, std::chrono::steady_clock::now() + launch.timeout)) {
        case PipedChild::Read::line:
            break;
        case PipedChild::Read::end:
            error = program + " ended before naming its pty";
            stop();
            return false;
        case PipedChild::Read::timeout:
            error =
                program + ": no PTY line within " + std::to_string(launch.timeout.count()) + " ms";
            stop();
            return false;
    }
    if (first.rfind("PTY ", 0) != 0 || first.size() <= 4) {
        error = program + ": expected \"PTY <path>\", got \"" + first + "\"";
        stop();
        return false;
    }
    pty_ = first.substr(4);
    // Keep reading, so a talkative simulator never blocks on a full pipe.
    drain_ = std::thread([this, sink = launch.sink] {
        std::string line;
        while (child_.next_line(line, std::chrono::steady_clock::time_point::max()) ==
               PipedChild::Read::line)
            if (sink) sink(line);
    });
    return true;
}

bool SimProcess::running(int& status) {
    if (child_.pid() <= 0) return false;
    const auto ended = child_.wait(std::chrono::steady_clock::time_point::min());
    if (!ended) return true;
    status = *ended;
    return false;
}

int SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (child_.pid() <= 0) return -1;
    return child_.wait(std::chrono::steady_clock::now() + timeout).value_or(-1);
}

int SimProcess::stop(std::chrono::milliseconds grace) {
    const int status = child_.stop(grace).status;
    if (drain_.joinable()) drain_.join();
    return status;
}
