#pragma once

#include <string>

// One program at a time on a serial line or a store: two masters on one bus
// corrupt each other's frames, and two writers interleave their rounds.
// Takes an exclusive advisory lock (flock) on `fd`, the open `path`. Returns
// an empty text, or why not: "PATH is in use by another process (pid N)",
// the pid when /proc/locks shows who holds the lock. The lock goes with the
// descriptor.
std::string lock_exclusively(int fd, const std::string& path);

// A lock file beside something that cannot be locked itself (a SQLite store:
// its own locks go when any descriptor of the file closes), held while the
// object lives.
class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Creates `path` if needed and locks it; an empty text, or why not.
    std::string lock(const std::string& path, const std::string& what);
    void release();

private:
    int fd_ = -1;
};
