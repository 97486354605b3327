#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

// The text of /proc/PID/stat, or nothing when the process is gone. Read with
// read(2): a process that ends between the open and the read makes the read
// fail with ESRCH, which a std::ifstream turns into an exception.
inline std::optional<std::string> proc_stat(const std::string& pid) {
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(got));
}
