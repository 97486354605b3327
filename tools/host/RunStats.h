#pragma once

#include <string>

#include "tools/host/LineTransport.h"
#include "tools/host/RequestStats.h"

// The statistics of one run and where they go: the table on standard error
// at the end (and whenever asked), the JSON file every `every` rounds and at
// the end.
class RunStats {
public:
    // The exchanges of `transport` are counted from now on; before its start().
    void attach(LineTransport& transport);
    void write_to(std::string path, int every) {
        path_ = std::move(path);
        every_ = every;
    }

    void round_ended(const RoundReport& report);
    // The figures so far, for the console and the broker.
    StatsSnapshot snapshot() const { return stats_.snapshot(); }
    void show_table() const;
    // The table, and the file if there is one.
    void finish();

private:
    void write_file();

    RequestStats stats_;
    std::string path_;
    int every_ = 0;
    int rounds_ = 0;
    bool file_failed_ = false;  // said once, not every round
};
