#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the bench host is told on its command line. Line settings that are not
// given come from the configuration file, else from their rows' defaults.
struct HostOptions {
    std::string plugin;  // empty: beside this program
    std::string config;  // empty: none
    std::string history;
    std::string stats;  // empty: no statistics file
    int stats_every = 10;
    bool verbose = false;
    bool json = false;
    bool trace = false;
    bool compact = false;
    bool reconnect = false;
    int rounds = 0;  // 0: until interrupted
    std::optional<double> interval;
    std::optional<std::string> device;
    std::optional<int> baud;
    std::optional<char> parity;
    std::optional<int> slave;
    std::optional<int> timeout_ms;
    std::string sim;                    // empty: beside this program
    std::vector<std::string> sim_args;  // handed on to the simulator
    std::vector<std::string> operands;  // files to decode, registers to write
    std::size_t after_dashes = 0;       // arguments after a "--", the last operands
};
