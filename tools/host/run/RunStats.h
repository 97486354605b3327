#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "tools/host/views/StatsReport.h"
#include "tools/line/LineTransport.h"
#include "tools/line/RequestStats.h"

// The statistics of one run and where they go: the table on standard error
// at the end (and whenever asked), the JSON file every `every` rounds (of
// each controller) and at the end. Each controller on the line is counted
// apart.
class RunStats {
public:
    // The exchanges of `transport` are counted from now on, as those of the
    // next controller in the line's turn order, at `slave`; before its start().
    void attach(line::LineTransport& transport, int slave = 0);
    void write_to(std::string path, int every) {
        path_ = std::move(path);
        every_ = every;
    }

    void round_ended(const line::RoundReport& report);
    // The first controller's figures so far, for the console and the broker.
    line::StatsSnapshot snapshot() const { return snapshot_of(0); }
    line::StatsSnapshot snapshot_of(std::size_t station) const;
    void show_table() const;
    // The table, and the file if there is one.
    void finish();

private:
    void write_file();
    std::vector<SlaveStats> all() const;

    struct Counted {
        int slave = 0;
        line::RequestStats stats;
    };
    std::deque<Counted> counted_;  // by place in the turn order
    std::string path_;
    int every_ = 0;
    int rounds_ = 0;
    bool file_failed_ = false;  // said once, not every round
};
