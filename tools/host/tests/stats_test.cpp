// The bench host's statistics per request, against what the simulator says
// it received and which faults it gave.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/line/RtuLine.h"
#include "tools/sim/FaultPlan.h"

using line::LineRequest;

namespace {

// The member of a request's statistics that a fault of the simulator must
// raise by one; none: the answer is a good one all the same.
struct FaultCounter {
    sim::FaultKind kind;
    const char* member;
};

const FaultCounter kFaultCounters[] = {
    {sim::FaultKind::drop, "timeouts"},
    {sim::FaultKind::slow, "timeouts"},
    // libmodbus waits out the byte timeout for the rest of the frame.
    {sim::FaultKind::truncated, "timeouts"},
    {sim::FaultKind::bad_crc, "badCrc"},
    {sim::FaultKind::exception, "exceptions"},
    {sim::FaultKind::wrong_slave, "wrongSlave"},
    {sim::FaultKind::wrong_function, "wrongFunction"},
    {sim::FaultKind::trailing_garbage, "extraBytes"},
    {sim::FaultKind::sentinel, nullptr},
};

// What each counted fault leaves of an answer.
const char* const kFailures[] = {"timeouts",   "badCrc",        "exceptions",
                                 "wrongSlave", "wrongFunction", "extraBytes"};

std::string name_of(int function, int address, int count) {
    const LineRequest::Kind kind = function == 1   ? LineRequest::Kind::read_bits
                                   : function == 3 ? LineRequest::Kind::read_registers
                                   : function == 6 ? LineRequest::Kind::write_register
                                                   : LineRequest::Kind::write_registers;
    return LineRequest{kind, address, count, {}}.describe();
}

using Counts = std::map<std::string, std::map<std::string, std::uint64_t>>;

TEST(Stats, PerRequestFiguresMatchWhatTheSimulatorDid) {
    TempDir dir;
    const std::string slow_ms = std::to_string((kTestTimeout * 3 / 2).count());
    // Not asked again, each fault but the sentinels breaks its round, and the next round
    // starts with the next request: round 1 breaks at request 3, round 2
    // (4-25) completes, 3 breaks at 30, 4 (31-52) completes, 5 breaks at 60
    // and 6 at once at 61, 7 (62-83) completes, 8 breaks at 90, 9 at 95, 10 at
    // 100, 11 at 110 and 12 at 115; round 13 (116-137) completes with
    // sentinels in its registers 0-20.
    const std::vector<std::string> faults{
        "--drop",      "3",   "--bad-crc",          "30",  "--exception",      "60,61",
        "--slow",      "90",  "--wrong-slave",      "95",  "--wrong-function", "100",
        "--truncated", "110", "--trailing-garbage", "115", "--sentinel",       "130"};
    constexpr int kRounds = 13;
    constexpr std::uint64_t kRequests = 137;
    std::vector<std::string> args{"simulate",
                                  "--rounds",
                                  std::to_string(kRounds),
                                  "--interval",
                                  "0",
                                  "--timeout",
                                  std::to_string(kTestTimeout.count()),
                                  "--retries",
                                  "0"};
    args.insert(args.end(), faults.begin(), faults.end());
    for (const std::string& arg :
         {std::string("--stats"), dir.file("stats.json"), std::string("--stats-every"),
          std::string("4"), std::string("--verbose"), std::string("--sim"),
          std::string(VORLAN_SIM_PATH), std::string("--plugin"), std::string(VORLAN_PLUGIN_PATH),
          std::string("--"), std::string("--fault-log"), dir.file("faults.log"),
          std::string("--slow-ms"), slow_ms, std::string("--verbose")})
        args.push_back(arg);
    const HostRun run = run_host(args);
    ASSERT_EQ(run.exit_code, 1) << run.err;

    // What the simulator received, request by request, from its own lines.
    Counts expected;
    std::uint64_t received = 0;
    static const std::regex request_line(
        R"(vorlan-sim: request (\d+) function (\d+) address (\d+) (?:count|value) (\d+) fault)");
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, request_line)) continue;
        ++received;
        ++expected[name_of(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]))]["sent"];
    }
    ASSERT_EQ(received, kRequests) << run.err;

    std::set<std::uint64_t> broken_rounds;
    std::istringstream log(file_text(dir.file("faults.log")));
    std::size_t logged = 0;
    for (std::string line; std::getline(log, line);) {
        const auto note = sim::parse_fault(line);
        ASSERT_TRUE(note) << line;
        ++logged;
        auto& counts = expected[name_of(note->function, note->address, note->count)];
        for (const FaultCounter& counter : kFaultCounters) {
            if (counter.kind != note->kind || counter.member == nullptr) continue;
            ++counts[counter.member];
            broken_rounds.insert(note->round);
        }
        if (note->kind == sim::FaultKind::trailing_garbage) counts["staleBytes"] += 3;
    }
    EXPECT_EQ(logged, faults.size() / 2 + 1) << "each listed request once";
    for (auto& [name, counts] : expected) {
        counts["answered"] = counts["sent"];
        for (const char* failure : kFailures) counts["answered"] -= counts[failure];
    }

    const Json::Value stats = json_of(file_text(dir.file("stats.json")));
    std::uint64_t sent = 0;
    for (const Json::Value& row : stats["requests"]) {
        const std::string name = row["request"].asString();
        SCOPED_TRACE(name);
        auto& want = expected[name];
        for (const char* member : {"sent", "answered", "timeouts", "badCrc", "wrongSlave",
                                   "wrongFunction", "extraBytes", "staleBytes"})
            EXPECT_EQ(row[member].asUInt64(), want[member]) << member;
        const std::uint64_t exceptions =
            row["exceptions"].isMember("4") ? row["exceptions"]["4"].asUInt64() : 0;
        EXPECT_EQ(exceptions, want["exceptions"]);
        EXPECT_EQ(row["exceptions"].size(), want["exceptions"] ? 1u : 0u);
        for (const char* member : {"wrongLength", "lineErrors"})
            EXPECT_EQ(row[member].asUInt64(), 0u) << member;
        EXPECT_EQ(row["latencyMs"].isNull(), want["answered"] == 0);
        sent += row["sent"].asUInt64();
    }
    EXPECT_EQ(sent, received) << "every request has its row";
    EXPECT_EQ(stats["rounds"]["broken"].asUInt64(), broken_rounds.size());
    EXPECT_EQ(stats["rounds"]["completed"].asUInt64() + broken_rounds.size(),
              static_cast<std::uint64_t>(kRounds));
    EXPECT_TRUE(stats["rounds"]["lastCompleted"].isString());

    // The table at the end says the same.
    EXPECT_NE(run.err.find("rounds: " + stats["rounds"]["completed"].asString() + " completed, " +
                           std::to_string(broken_rounds.size()) + " broken"),
              std::string::npos)
        << run.err;
}

}  // namespace
