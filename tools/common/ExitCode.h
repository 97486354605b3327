#pragma once

#include <iterator>

// How the bench host and the simulator end. One list for both tools, so that
// a script tells the same failure apart the same way whichever tool it ran.
enum class ExitCode : int {
    ok = 0,
    failed = 1,       // the work did not come through: a round, a write, a file, the line
    usage = 2,        // bad arguments or a bad configuration
    unavailable = 3,  // the plug-in, the serial device, the simulator or a file cannot be opened
};

struct ExitRow {
    ExitCode code;
    const char* meaning;
};

// What each status means, for the tools' help.
inline constexpr ExitRow kExitRows[] = {
    {ExitCode::ok, "done"},
    {ExitCode::failed, "the work did not come through (a round, a write, a file, the line)"},
    {ExitCode::usage, "bad arguments or a bad configuration"},
    {ExitCode::unavailable,
     "the plug-in, the serial device, the simulator or a file cannot be opened"},
};

static_assert(std::size(kExitRows) == static_cast<int>(ExitCode::unavailable) + 1,
              "every exit code has its row");

constexpr int exit_status(ExitCode code) { return static_cast<int>(code); }
