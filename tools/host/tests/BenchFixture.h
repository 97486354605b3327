#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/SimProcess.h"
#include "tools/host/LineTransport.h"
#include "tools/host/ProgressLine.h"
#include "tools/sim/ServedLog.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/poll_plan.h"

using RecordBytes = std::array<std::uint8_t, sizeof(Vorlan_Data_t)>;

// Answers come within milliseconds over a pty; a short wait keeps the fault
// cases fast.
inline constexpr std::chrono::milliseconds kTestTimeout{150};

// A fresh directory for one test, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The simulator on its own pty, logging what it serves; stopped by its pid.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& args);
    ~Simulator();

    const std::string& pty() const { return process_.pty(); }
    std::vector<sim::ServedRound> served() const;

private:
    TempDir dir_;
    SimProcess process_;
};

// Bytes 4-123 of the record that a round over `image` must produce, placed by
// the poll plan; the data id and the time stamp stay zero.
RecordBytes expected_record(const sim::Image& image);

// The record bytes of poll step `step` (0-based row of the plan).
std::vector<std::uint8_t> block(const RecordBytes& record, int step);

// The line to the simulator, with the test's short timeout.
std::unique_ptr<RtuLine> open_line(const std::string& pty);

// Waits for the next round report, failing the test on timeout.
RoundReport next_round(LineTransport& transport);

// One run of the bench host executable.
struct HostRun {
    int exit_code = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};
HostRun run_host(const std::vector<std::string>& args,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
