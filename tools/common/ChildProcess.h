#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Child processes of the tools and their tests: started with posix_spawn,
// waited for with a deadline and stopped by their process id, never by name.

// One standard stream of the child: a file opened for it (read for standard
// input, written and truncated otherwise), or a descriptor of ours.
struct ChildStream {
    static ChildStream file(int fd, std::string path) { return {fd, std::move(path), -1}; }
    static ChildStream ours(int fd, int from) { return {fd, {}, from}; }

    int fd;
    std::string path;
    int from;
};

// Starts argv[0] (a path) with the streams given; the rest stay ours. In a
// group of its own the child keeps a terminal's Ctrl-C for us, and gets no
// signal blocked or ignored whatever our threads do. Its pid, or -1 with
// `error` set.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams,
                  bool own_group, std::string& error);

// Its wait status once it has ended, -1 if it cannot be waited for (not our
// child, or reaped already); none while it still runs at `deadline`, looked
// at once if that has passed.
std::optional<int> wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline);

struct ChildEnd {
    int status;   // wait status
    bool killed;  // it outlived `grace` and got SIGKILL
};

// SIGTERM, then SIGKILL if it has not ended after `grace`; reaped either way.
ChildEnd stop_child(pid_t pid, std::chrono::milliseconds grace);
