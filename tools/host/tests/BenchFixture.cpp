#include "tools/host/tests/BenchFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<int> serial{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "bench";
    for (char& c : name)
        if (c == '/') c = '_';
    path_ = ::testing::TempDir() + "benchhost-" + name + "-" + std::to_string(getpid()) + "-" +
            std::to_string(serial++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Simulator::Simulator(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--served-log", dir_.file("served.log")});
    std::string error;
    if (!process_.start(VORLAN_SIM_PATH, all, std::chrono::seconds(5), nullptr, error))
        ADD_FAILURE() << "simulator did not start: " << error;
}

Simulator::~Simulator() { process_.stop(); }

std::vector<sim::ServedRound> Simulator::served() const {
    std::vector<sim::ServedRound> rounds;
    std::istringstream lines(slurp(dir_.file("served.log")));
    for (std::string line; std::getline(lines, line);) {
        const auto round = sim::parse_served(line);
        if (!round) {
            ADD_FAILURE() << "served log line does not parse: " << line;
            continue;
        }
        rounds.push_back(*round);
    }
    return rounds;
}

RecordBytes expected_record(const sim::Image& image) {
    RecordBytes record{};
    for (const PollStep& step : kPollPlan) {
        for (int i = 0; i < step.count; ++i) {
            const auto at = step.offset + static_cast<std::size_t>(i) * step.width();
            const auto index = static_cast<std::size_t>(step.address + i);
            if (step.kind == AnswerKind::bits) {
                record[at] = image.coils.at(index);
            } else {
                const std::uint16_t word = image.registers.at(index);
                record[at] = static_cast<std::uint8_t>(word & 0xFF);
                record[at + 1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
    }
    return record;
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
    const auto report = transport.next_round(std::chrono::seconds(5));
    EXPECT_TRUE(report) << "no round ended within 5 s";
    return report.value_or(RoundReport{});
}

HostRun run_host(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    std::vector<std::string> argv_text{VORLAN_HOST_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    HostRun run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (done == 0) {
        // SIGTERM lets it stop its own simulator by pid before it goes.
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "vorlan-host did not finish within " << limit.count() << " ms";
    } else if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}
