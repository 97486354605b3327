#include "tools/host/tests/BenchFixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/DocumentedMap.h"
#include "tests/support/FixtureText.h"
#include "tests/support/SimLauncher.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/ChildProcess.h"

using line::LineSettings;
using line::LineTransport;
using line::RoundReport;
using line::RtuLine;

Simulator::Simulator(const std::vector<std::string>& args) {
    SimProcess::Launch launch;
    launch.args = args;
    launch.args.insert(launch.args.end(), {"--served-log", dir_.file("served.log"), "--fault-log",
                                           dir_.file("faults.log")});
    start_test_sim(process_, launch);
}

Simulator::~Simulator() { process_.stop(); }

std::vector<sim::ServedRound> Simulator::served() const {
    return read_served_log(dir_.file("served.log"));
}

std::vector<sim::FaultNote> Simulator::faults() const {
    return read_sim_log(dir_.file("faults.log"), "fault log", sim::parse_fault);
}

bool Simulator::wait_for_fault(std::uint64_t request) const {
    return wait_until(
        [&] {
            for (const sim::FaultNote& note : faults())
                if (note.request == request) return true;
            return false;
        },
        std::chrono::steady_clock::now() + kHangGuard, std::chrono::milliseconds(1));
}

RecordBytes expected_record(const sim::Image& image) {
    return documented_map::record_of(image.coils, image.registers);
}

std::vector<std::uint8_t> block(const RecordBytes& record, int step) {
    const PollStep& row = kPollPlan[step];
    return {record.begin() + static_cast<long>(row.offset),
            record.begin() + static_cast<long>(row.offset + row.size())};
}

std::unique_ptr<RtuLine> open_line(const std::string& pty) {
    LineSettings settings;
    settings.device = pty;
    settings.response_timeout = kTestTimeout;
    std::string error;
    auto line = RtuLine::open(settings, error);
    EXPECT_TRUE(line) << error;
    return line;
}

RoundReport next_round(LineTransport& transport) {
    const auto report = transport.next_round(kHangGuard);
    EXPECT_TRUE(report) << "no round ended within " << kHangGuard.count() << " s";
    return report.value_or(RoundReport{});
}

HostRun run_host(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{VORLAN_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, limit);
}

HostRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    HostRun run;
    std::string error;
    const pid_t pid =
        spawn_child(argv,
                    {ChildStream::file(STDIN_FILENO, "/dev/null"),
                     ChildStream::file(STDOUT_FILENO, out), ChildStream::file(STDERR_FILENO, err)},
                    false, error);
    if (pid == -1) {
        ADD_FAILURE() << "cannot start " << error;
        return run;
    }

    const auto status = wait_child(pid, std::chrono::steady_clock::now() + limit);
    if (!status) {
        // SIGTERM lets it stop its own simulator by pid before it goes.
        kill(pid, SIGTERM);
        wait_child(pid, std::chrono::steady_clock::time_point::max());
        ADD_FAILURE() << argv.front() << " did not finish within " << limit.count() << " ms";
    } else if (WIFEXITED(*status)) {
        run.exit_code = WEXITSTATUS(*status);
    }
    run.out = file_text(out);
    run.err = file_text(err);
    return run;
}
