#pragma once

#include <optional>
#include <string>

#include "tools/common/ExitCode.h"

// Why a command could not get going, and the exit status that tells it.
struct SetupError {
    ExitCode code;
    std::string what;
};

using Setup = std::optional<SetupError>;  // nothing: all is set up

// Says "vorlan-host <command>: <what>" on standard error; returns the exit status.
int fail_setup(const char* command, const SetupError& error);
