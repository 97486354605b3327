#include "tools/common/SimProcess.h"

#include <sys/wait.h>
#include <unistd.h>

SimProcess::~SimProcess() { stop(); }

SimProcess::Answer SimProcess::ask(const std::string& program, const std::vector<std::string>& args,
                                   int stream, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    PipedChild child;
    Answer answer;
    std::string error;
    if (!child.start(argv, stream, {}, true, error)) return {std::nullopt, error};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    PipedChild::Read read;
    while ((read = child.next_line(line, deadline)) == PipedChild::Read::line)
        answer.said += line + "\n";
    const std::optional<int> status =
        read == PipedChild::Read::end ? child.wait(deadline) : std::nullopt;
    if (!status) {
        child.stop(std::chrono::milliseconds(500));
        return {std::nullopt,
                program + ": no answer within " + std::to_string(timeout.count()) + " ms"};
    }
    answer.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return answer;
}

bool SimProcess::start(const Launch& launch, std::string& error) {
    const std::string& program = launch.program;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), launch.where.begin(), launch.where.end());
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
    const std::size_t space = first.find(' ');
    const std::string kind = first.substr(0, space);
    const std::string where = space == std::string::npos ? std::string() : first.substr(space + 1);
    if (kind == "PTY" && !where.empty()) {
        pty_ = where;
    } else if ((kind == "TCP" || kind == "MODBUS-TCP") && !where.empty() &&
               where.find_first_not_of("0123456789") == std::string::npos && where.size() <= 5) {
        port_ = std::stoi(where);
    } else {
        error = program + ": expected \"PTY <path>\" or \"TCP <port>\", got \"" + first + "\"";
        stop();
        return false;
    }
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
