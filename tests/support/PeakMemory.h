#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// A process's peak resident memory so far, in kB (VmHWM of /proc/PID/status);
// -1 once it is gone.
inline long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Whether a peak is the program's own: under a sanitizer it also holds the
// sanitizer's (ASan keeps freed memory in quarantine, TSan keeps shadow
// memory), so a bound on it is held in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakIsTheProgramsOwn = false;
#else
inline constexpr bool kPeakIsTheProgramsOwn = true;
#endif
