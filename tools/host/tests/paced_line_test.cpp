// The bench host on the simulator's paced line at 9600 8N1: rounds take at
// least their time on the wire and, with the host's own response timeout, a
// controller's turnaround is waited for, never taken for a timeout.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/common/CharacterTime.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/views/ProgressLine.h"

namespace {

// A round's bytes at 9600 8N1: 22 requests of 8 bytes and their answers.
constexpr int kRequestBytes = 176;
constexpr int kAnswerBytes = 200;
constexpr auto kCharacter = character_time(9600, 8, 'N', 1);

struct PacedCase {
    const char* name;
    const char* answer_delay;  // as vorlan-sim takes it
    int least_delay_ms;        // the smallest delay it draws
};

void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

const PacedCase kPacedCases[] = {
    {"no_turnaround", "0", 0},
    {"turnaround_45_ms", "45", 45},
    {"turnaround_drawn_from_5_to_45_ms", "5-45", 5},
};

class PacedLine : public ::testing::TestWithParam<PacedCase> {};

TEST_P(PacedLine, RoundsCompleteInNoLessThanTheirTimeOnTheWire) {
    const PacedCase& c = GetParam();
    constexpr int kRounds = 2;
    // No --timeout: the host's own, from the line's speed.
    const HostRun run = run_host({"simulate", "--rounds", std::to_string(kRounds), "--interval",
                                  "0", "--pace", "--answer-delay", c.answer_delay, "--sim",
                                  VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // The bytes and the silence before each answer are the simulator's to
    // keep; the silence before each request is the host's, not counted here.
    const auto least = kCharacter * (kRequestBytes + kAnswerBytes) +
                       kPollSteps * kCharacter * 7 / 2 +
                       kPollSteps * std::chrono::milliseconds(c.least_delay_ms);
    int rounds = 0;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        const auto report = parse_progress_line(line);
        if (!report) continue;
        ++rounds;
        EXPECT_TRUE(report->completed()) << line;
        EXPECT_EQ(report->errors, 0) << line;
        EXPECT_GE(report->duration, std::chrono::duration_cast<std::chrono::microseconds>(least))
            << line;
    }
    EXPECT_EQ(rounds, kRounds) << run.err;
    EXPECT_NE(run.err.find(" 0 broken"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Line, PacedLine, ::testing::ValuesIn(kPacedCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
