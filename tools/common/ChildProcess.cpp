/*
 * Starts, awaits and stops child processes by pid. spawn_child turns the stream list into file
 * actions for posix_spawn, wait_child polls until a deadline, and stop_child uses that poll
 * between SIGTERM and SIGKILL. Once a wait status has been returned the child is reaped, so its
 * pid must not be signalled or waited for again.
 */
#include "tools/common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams,
                  bool own_group, std::string& error) {
    std::vector<char*> args;
    // These pointers borrow argv's strings, which must stay unchanged until posix_spawn returns.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child applies these in list order, so order matters: a file for 1 followed by ours(2, 1)
    // sends both streams to that file.
    for (const ChildStream& stream : streams) {
        if (stream.from != -1) {
            posix_spawn_file_actions_adddup2(&actions, stream.from, stream.fd);
            continue;
        }
        const int flags = stream.fd == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, stream.fd, stream.path.c_str(), flags, 0644);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Group 0 means a new group whose id is the child's pid. The mask, defaults and group take
        // effect only through the flags set next.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        error = argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

std::optional<int> wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // An interrupted call is retried; zero from waitpid means the child is still running.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ChildEnd stop_child(pid_t pid, std::chrono::milliseconds grace) {
    kill(pid, SIGTERM);
    // A pid that cannot be waited for yields -1, which is also a value, so no SIGKILL follows.
    if (const auto status = wait_child(pid, std::chrono::steady_clock::now() + grace))
        return {*status, false};
    kill(pid, SIGKILL);
    int status = -1;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return {status, true};
}
