#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/options/MqttOptions.h"
#include "tools/host/options/NotifyOptions.h"

// What the bench host is told on its command line. Line settings that are not
// given come from the configuration file, else from their rows' defaults.
struct HostOptions {
    std::string plugin;       // empty: beside this program
    std::string config;       // empty: none
    std::string history;      // the history store; empty: none
    std::string history_dir;  // one .rec file per saved record; empty: none
    // The store's tiers: its size cap as given (empty: none), the ages kept
    // at each resolution, and the records a commit takes.
    std::string history_budget;
    double history_raw_days = 30;
    double history_minute_days = 365;
    int history_commit_rounds = 1;
    double line_lost_seconds = 10;
    int lost_after_rounds = 2;
    bool no_confirm = false;
    std::optional<double> service_hours;  // over benchHost.service
    std::optional<int> service_days;
    std::string exercise_at;  // over benchHost.exercise; empty: none
    std::string http;         // the live console's [ADDR:]PORT; empty: none
    bool allow_write = false;
    std::string stats;  // empty: no statistics file
    int stats_every = 10;
    HostMqttOptions mqtt;      // poll and simulate: the broker, if any
    HostNotifyOptions notify;  // poll and simulate: where events are posted, if anywhere
    bool verbose = false;
    bool json = false;
    bool trace = false;
    bool compact = false;
    bool reconnect = false;
    int retries = 0;  // poll and simulate: a read's tries again after a lost answer
    int rounds = 0;   // 0: until interrupted
    std::optional<double> interval;
    std::optional<std::string> device;
    std::optional<std::string> tcp;         // HOST:PORT of a serial device server
    std::optional<std::string> modbus_tcp;  // HOST:PORT of a Modbus TCP gateway
    std::optional<int> baud;
    std::optional<char> parity;
    std::optional<int> slave;
    std::vector<int> slaves;  // poll --slave, simulate --slaves: the controllers polled
    int gap_ms = 0;
    std::optional<int> timeout_ms;
    std::string sim;                    // empty: beside this program
    std::vector<std::string> sim_args;  // handed on to the simulator
    int step_seconds = 5;               // simulate: the scenario's seconds a round
    bool scenario_time = false;         // simulate: rounds dated in the scenario's time
    std::vector<std::string> operands;  // files to decode, registers to write
    bool names = false;                 // decode: each line after its file's name
    bool times = false;                 // decode: and after its record's own time

    // Reading the history store: a range of save times and where the rows go.
    std::optional<std::string> from, to;
    bool csv = false;
    bool bom = false;
    bool jsonl = false;
    bool daily = false;    // history summary: one row per day
    bool monthly = false;  // or per month
    std::string rec_dir;
    std::string output;  // report: the HTML file
    std::string note;    // service reset: what was done
};
