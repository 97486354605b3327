#pragma once

#include <string>

// One program at a time on a serial line or a store: two masters on one bus
// corrupt each other's frames, and two writers interleave their rounds.
// Takes an exclusive advisory lock (flock) on `fd`, the open `path`. Returns
// an empty text, or why not: "PATH is in use by another process (pid N)",
// the pid when /proc/locks shows who holds the lock. The lock goes with the
// descriptor.
std::string lock_exclusively(int fd, const std::string& path);
