#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/common/SimProcess.h"
#include "tools/line/LineTransport.h"
#include "tools/sim/ServedLog.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/poll_plan.h"

using RecordBytes = std::array<std::uint8_t, sizeof(Vorlan_Data_t)>;

// The line's response timeout in these tests: the host's default, times the
// slowdown of a sanitized build. An answer over a pty takes well under a
// millisecond, so this leaves a loaded two-core machine plenty of room; every
// delay a fault case needs is taken from it.
inline constexpr std::chrono::milliseconds kTestTimeout{500 * VORLAN_TEST_SLOWDOWN};

// How long a test waits for what must come before it calls the bench host
// hung: far beyond anything the line takes, so it decides no verdict.
inline constexpr std::chrono::seconds kHangGuard{60};

// The simulator on its own pty, logging what it serves and each fault it
// gives; stopped by its pid.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& args);
    ~Simulator();

    const std::string& pty() const { return process_.pty(); }
    std::vector<sim::ServedRound> served() const;
    // The faults given so far; each is logged when its request comes in,
    // before the faulted answer goes out (or is held back).
    std::vector<sim::FaultNote> faults() const;
    // Waits until the simulator has taken in request `request` (1 for the
    // first) and logged its fault; false if that does not happen.
    bool wait_for_fault(std::uint64_t request) const;

private:
    TempDir dir_;
    SimProcess process_;
};

// Bytes 4-123 of the record that a round over `image` must produce, placed as
// the controller's register map documents them (not by the poll plan); the
// data id and the time stamp stay zero.
RecordBytes expected_record(const sim::Image& image);

// The record bytes of poll step `step` (0-based row of the plan).
std::vector<std::uint8_t> block(const RecordBytes& record, int step);

// The line to the simulator, with the tests' response timeout.
std::unique_ptr<line::RtuLine> open_line(const std::string& pty);

// Waits for the next round report, failing the test if none comes.
line::RoundReport next_round(line::LineTransport& transport);

// One run of the bench host executable.
struct HostRun {
    int exit_code = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};
HostRun run_host(const std::vector<std::string>& args,
                 std::chrono::milliseconds limit = kHangGuard);
// The same for any program, `argv` with the program first.
HostRun run_program(const std::vector<std::string>& argv,
                    std::chrono::milliseconds limit = kHangGuard);
