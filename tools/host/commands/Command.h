#pragma once

#include "tools/host/options/HostOptions.h"
#include "tools/host/run/StopSignals.h"

namespace CLI {
class App;
}

// One command of the bench host, one file each (SimulateCommand.cpp, ...).
struct Command {
    const char* name;
    const char* summary;  // one line, in the list of commands
    const char* details;  // at the head of the command's help
    // Adds the command's options and operands to its CLI11 app, bound to `options`.
    void (*add_options)(CLI::App& app, HostOptions& options);
    // Runs it; returns the exit status.
    int (*run)(const HostOptions& options, StopSignals& signals);
};

extern const Command kSimulateCommand;
extern const Command kPollCommand;
extern const Command kDecodeCommand;
extern const Command kWriteCommand;
extern const Command kHistoryCommand;
extern const Command kReportCommand;
extern const Command kServiceCommand;
