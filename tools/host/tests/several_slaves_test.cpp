// Several controllers on one line, as a user runs the bench host: the
// simulator serving each slave address from its own scenario, one of them
// dead. Skipped where the simulator serves one slave only.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host/tests/BenchFixture.h"

namespace {

bool simulator_serves_several() {
    static const bool serves =
        run_program({VORLAN_SIM_PATH, "--help"}).out.find("--slaves") != std::string::npos;
    return serves;
}

#define SKIP_UNLESS_SEVERAL_ARE_SERVED() \
    if (!simulator_serves_several())     \
    GTEST_SKIP() << "vorlan-sim serves one slave only (no --slaves); these need it"

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> simulate(std::vector<std::string> args) {
    std::vector<std::string> line{"simulate",
                                  "--sim",
                                  VORLAN_SIM_PATH,
                                  "--plugin",
                                  VORLAN_PLUGIN_PATH,
                                  "--interval",
                                  "0",
                                  "--timeout",
                                  std::to_string(kTestTimeout.count())};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

// The progress lines of a run, by slave.
std::map<int, std::vector<RoundReport>> rounds_of(const std::string& err) {
    std::map<int, std::vector<RoundReport>> rounds;
    for (const std::string& line : lines_of(err))
        if (const auto report = parse_progress_line(line)) rounds[report->slave].push_back(*report);
    return rounds;
}

TEST(SeveralSlaves, JsonGivesEachControllersRoundsWithItsOwnSnapshot) {
    SKIP_UNLESS_SEVERAL_ARE_SERVED();
    constexpr int kRounds = 3;
    const HostRun run =
        run_host(simulate({"--slaves", "1,2,4", "--rounds", std::to_string(kRounds), "--json"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::map<int, std::vector<int>> rounds;
    std::map<int, std::string> last;  // each slave's last snapshot, as written
    for (const std::string& line : lines_of(run.out)) {
        SCOPED_TRACE(line.substr(0, 80));
        Json::Value doc;
        std::string error;
        ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &doc, &error)) << error;
        ASSERT_EQ(doc.getMemberNames(), (std::vector<std::string>{"round", "slave", "snapshot"}));
        ASSERT_TRUE(doc["snapshot"].isObject());
        EXPECT_EQ(doc["snapshot"].size(), 81u);
        rounds[doc["slave"].asInt()].push_back(doc["round"].asInt());
        last[doc["slave"].asInt()] = doc["snapshot"].toStyledString();
    }
    for (int slave : {1, 2, 4}) {
        EXPECT_EQ(rounds[slave], (std::vector<int>{1, 2, 3})) << slave;
    }
    EXPECT_EQ(rounds.size(), 3u);
    EXPECT_FALSE(last[1] == last[2] && last[2] == last[4])
        << "three scenarios of their own, and every snapshot the same";

    const auto progress = rounds_of(run.err);
    for (int slave : {1, 2, 4}) {
        ASSERT_EQ(progress.count(slave), 1u) << run.err;
        EXPECT_EQ(progress.at(slave).size(), static_cast<std::size_t>(kRounds));
    }
    for (const char* table : {"slave 1:\nrequest", "slave 2:\nrequest", "slave 4:\nrequest"}) {
        EXPECT_NE(run.err.find(table), std::string::npos) << table << "\n" << run.err;
    }
}

TEST(SeveralSlaves, ADeadControllerIsLostAndEveryRoundOfTheOthersCompletes) {
    SKIP_UNLESS_SEVERAL_ARE_SERVED();
    constexpr int kRounds = 4;
    const HostRun run = run_host(simulate({"--slaves", "1,2,4", "--rounds", std::to_string(kRounds),
                                           "--line-lost", "1", "--", "--dead", "2"}));
    // A controller that never answered is a failure of the run.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const auto rounds = rounds_of(run.err);
    for (int slave : {1, 4}) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        ASSERT_EQ(rounds.count(slave), 1u) << run.err;
        EXPECT_EQ(rounds.at(slave).size(), static_cast<std::size_t>(kRounds)) << run.err;
        for (const RoundReport& r : rounds.at(slave)) {
            EXPECT_TRUE(r.completed()) << run.err;
        }
    }
    ASSERT_EQ(rounds.count(2), 1u) << run.err;
    for (const RoundReport& r : rounds.at(2)) {
        EXPECT_EQ(r.end, RoundEnd::timeout) << run.err;
        EXPECT_EQ(r.requests, 1) << "a timeout ends the round at once";
    }
    EXPECT_NE(run.err.find("vorlan-host: slave 2 is lost"), std::string::npos) << run.err;
}

TEST(SeveralSlaves, TheTraceNamesTheSlaveOfEveryFrame) {
    SKIP_UNLESS_SEVERAL_ARE_SERVED();
    const HostRun run = run_host(simulate({"--slaves", "3,5", "--rounds", "1", "--trace"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> seen;
    for (const std::string& line : lines_of(run.err)) {
        if (line.rfind("t ", 0) != 0) continue;
        const bool three = line.find("slave 3 FC ") != std::string::npos;
        const bool five = line.find("slave 5 FC ") != std::string::npos;
        EXPECT_NE(three, five) << line;
        // The frame's own address byte agrees with the slave it names.
        const auto bytes = line.find(three ? "->  03 " : "->  05 ");
        const auto answer = line.find(three ? "<-  03 " : "<-  05 ");
        EXPECT_TRUE(bytes != std::string::npos || answer != std::string::npos) << line;
        seen.insert(three ? "3" : "5");
    }
    EXPECT_EQ(seen, (std::set<std::string>{"3", "5"})) << run.err;
}

}  // namespace
