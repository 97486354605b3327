// Several controllers on one line, as a user runs the bench host, the line
// served two ways: `simulate --slaves` with the simulator serving each
// address from its own scenario (skipped where it serves one slave only),
// and `poll` on a bridge that hands each request to a simulator of its own
// address. An address nobody serves is a dead controller.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SlaveBridge.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryStore.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/views/ProgressLine.h"
#include "tools/line/SlaveList.h"

using line::RoundEnd;
using line::RoundReport;
using line::slave_list_text;

namespace {

bool simulator_serves_several() {
    // A static local, so the simulator is started for its help text once per process, at the first
    // call, and the answer is kept. Support is told by the option's name in that text.
    static const bool serves =
        run_program({VORLAN_SIM_PATH, "--help"}).out.find("--slaves") != std::string::npos;
    return serves;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline() drops the line ends: a final newline adds no empty line, and a last line without
    // one is still taken.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Serving {
    const char* name;
    bool bridged;  // single-slave simulators behind a bridge, polled; else one serving several
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct. It must stay in the same namespace as Serving.
void PrintTo(const Serving& serving, std::ostream* os) { *os << serving.name; }

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const Serving kServings[] = {
    {"one_simulator_serving_several", false},
    {"one_simulator_per_slave_on_a_bridge", true},
};

class SeveralSlaves : public ::testing::TestWithParam<Serving> {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test's body from running. The bridged way needs no
        // `--slaves` from the simulator and is never skipped here.
        if (!GetParam().bridged && !simulator_serves_several())
            GTEST_SKIP() << "vorlan-sim serves one slave only (no --slaves)";
    }

    // The host polling `slaves` to the end of `args`, `dead` served by nobody.
    HostRun run(const std::vector<int>& slaves, int dead, const std::vector<std::string>& args) {
        // Only the options common to both ways. The subcommand has to come first and is put in
        // front below, once the way of serving is known.
        std::vector<std::string> line{"--plugin",   VORLAN_PLUGIN_PATH,
                                      "--interval", "0",
                                      "--timeout",  std::to_string(kTestTimeout.count())};
        line.insert(line.end(), args.begin(), args.end());
        if (!GetParam().bridged) {
            line.insert(line.begin(), {"simulate", "--sim", VORLAN_SIM_PATH, "--slaves",
                                       slave_list_text(slaves)});
            // What follows "--" is the simulator's, so this has to be appended last, after the
            // caller's `args`; an option of the host placed behind it would not reach the host.
            // With `dead` 2 the line ends in "-- --dead 2".
            if (dead != 0) line.insert(line.end(), {"--", "--dead", std::to_string(dead)});
            return run_host(line);
        }
        // Declared before the bridge and so destroyed after it: the bridge is gone before the
        // terminals it is connected to. Both outlive the host's run, as run_host() returns its
        // result before the locals are destroyed.
        std::vector<std::unique_ptr<Simulator>> sims;
        std::map<int, std::string> served;
        for (int slave : slaves) {
            // The dead address gets no simulator and no entry in `served`, but it stays in the
            // list given to the host, which therefore polls it in vain.
            if (slave == dead) continue;
            const std::string n = std::to_string(slave);
            // Slave 4 is started with seed 4 and a step of 40 seconds, so the simulators differ in
            // more than their address.
            sims.push_back(std::make_unique<Simulator>(
                std::vector<std::string>{"--slave", n, "--seed", n, "--step-seconds", n + "0"}));
            served[slave] = sims.back()->pty();
        }
        const SlaveBridge bridge(served);
        // An EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns a HostRun.
        EXPECT_FALSE(bridge.pty().empty()) << "no bridge";
        line.insert(line.begin(),
                    {"poll", "--device", bridge.pty(), "--slave", slave_list_text(slaves)});
        return run_host(line);
    }
};

// The progress lines of a run, by slave.
std::map<int, std::vector<RoundReport>> rounds_of(const std::string& err) {
    std::map<int, std::vector<RoundReport>> rounds;
    // Lines that are not progress lines are passed over. A slave without a single round has no key
    // in the result, so the tests check count() before they use at().
    for (const std::string& line : lines_of(err))
        if (const auto report = parse_progress_line(line)) rounds[report->slave].push_back(*report);
    return rounds;
}

TEST_P(SeveralSlaves, JsonGivesEachControllersRoundsWithItsOwnSnapshot) {
    constexpr int kRounds = 3;
    // `this->` is needed: the variable `run` is already in scope in its own initialiser and hides
    // the member function.
    const HostRun run = this->run({1, 2, 4}, 0, {"--rounds", std::to_string(kRounds), "--json"});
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
        // JsonCpp gives member names sorted, so this fixes which members there are, whatever their
        // order in the text.
        ASSERT_EQ(doc.getMemberNames(), (std::vector<std::string>{"round", "slave", "snapshot"}));
        ASSERT_TRUE(doc["snapshot"].isObject());
        // Counts the snapshot's top-level members, so adding or dropping one there changes this
        // number.
        EXPECT_EQ(doc["snapshot"].size(), 81u);
        // Kept in the order of arrival, so the comparison below also finds a round that is
        // missing, repeated or out of turn.
        rounds[doc["slave"].asInt()].push_back(doc["round"].asInt());
        last[doc["slave"].asInt()] = doc["snapshot"].toStyledString();
    }
    for (int slave : {1, 2, 4}) {
        EXPECT_EQ(rounds[slave], (std::vector<int>{1, 2, 3})) << slave;
    }
    // Checked after the loop, whose operator[] would add a missing slave as an empty entry. By now
    // 1, 2 and 4 are all there, so a size of 3 means that no other address was reported.
    EXPECT_EQ(rounds.size(), 3u);
    // The simulator gives each address a scenario of its own; the bridged
    // ones may stand alike at their start.
    if (!GetParam().bridged) {
        // Fails only if all three snapshots are equal; two alike are accepted.
        EXPECT_FALSE(last[1] == last[2] && last[2] == last[4])
            << "three scenarios of their own, and every snapshot the same";
    }

    // The documents were read from stdout; the progress lines and the statistics come on stderr
    // and must be complete there too, with `--json` given.
    const auto progress = rounds_of(run.err);
    for (int slave : {1, 2, 4}) {
        ASSERT_EQ(progress.count(slave), 1u) << run.err;
        EXPECT_EQ(progress.at(slave).size(), static_cast<std::size_t>(kRounds));
    }
    for (const char* table : {"slave 1:\nrequest", "slave 2:\nrequest", "slave 4:\nrequest"}) {
        EXPECT_NE(run.err.find(table), std::string::npos) << table << "\n" << run.err;
    }
}

TEST_P(SeveralSlaves, ADeadControllerIsLostAndEveryRoundOfTheOthersCompletes) {
    constexpr int kRounds = 4;
    // Slave 2 stands between two live ones in the list, so a round that stalled on it would show
    // in slave 4's count as well as in slave 1's.
    const HostRun run =
        this->run({1, 2, 4}, 2, {"--rounds", std::to_string(kRounds), "--line-lost", "1"});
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
    // How many rounds the dead controller gets is left open, only that there is at least one. Each
    // must end after its first request, so a dead address costs one timeout a round and not one
    // for every request.
    for (const RoundReport& r : rounds.at(2)) {
        EXPECT_EQ(r.end, RoundEnd::timeout) << run.err;
        EXPECT_EQ(r.requests, 1) << "a timeout ends the round at once";
    }
    EXPECT_NE(run.err.find("vorlan-host: slave 2 is lost"), std::string::npos) << run.err;
}

// The history of a line with a dead controller: the live one's records and
// no loss of its line; the dead one's loss under its own address.
TEST_P(SeveralSlaves, TheHistoryKeepsEachControllersRecordsAndTheLostOnesEvents) {
    constexpr int kRounds = 4;
    TempDir dir;
    const std::string path = dir.file("h.db");
    const HostRun run = this->run(
        {1, 2}, 2, {"--rounds", std::to_string(kRounds), "--line-lost", "1", "--history", path});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Opened only after the host has ended, so everything it wrote is there to be read.
    HistoryStore store;
    const StoreResult opened = store.open(path, HistoryStore::Mode::read);
    ASSERT_TRUE(opened.ok()) << opened.message;
    std::vector<int> controllers;
    ASSERT_TRUE(store.controllers(controllers).ok());
    // Slave 2 has to be listed although it never answered and, as checked below, has no records:
    // its events alone make it known to the store.
    EXPECT_EQ(controllers, (std::vector<int>{1, 2})) << run.err;
    for (int slave : {1, 2}) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        std::vector<std::int64_t> rounds;
        ASSERT_TRUE(store
                        .read_records({std::nullopt, std::nullopt, slave},
                                      [&](const HistoryRow& row) {
                                          EXPECT_EQ(row.slave, slave);
                                          rounds.push_back(row.round);
                                          // Returning true asks for the next row; slave 1 must
                                          // give all four.
                                          return true;
                                      })
                        .ok());
        std::vector<EventKind> kinds;
        ASSERT_TRUE(store
                        .read_events({std::nullopt, std::nullopt, slave},
                                     [&](const HistoryEvent& event) {
                                         // Events that store_event() holds for may come back under
                                         // the filter without this slave's address, so only the
                                         // others are checked for it.
                                         if (!store_event(event.kind)) {
                                             EXPECT_EQ(event.slave, slave);
                                         }
                                         kinds.push_back(event.kind);
                                         return true;
                                     })
                        .ok());
        const bool lost =
            std::find(kinds.begin(), kinds.end(), EventKind::line_lost) != kinds.end();
        // The loss must be filed under slave 2 alone. Were it recorded for the line as a whole,
        // slave 1 would show it too, despite its four complete rounds.
        if (slave == 1) {
            EXPECT_EQ(rounds, (std::vector<std::int64_t>{1, 2, 3, 4})) << run.err;
            EXPECT_FALSE(lost) << "another controller's loss is not this one's\n" << run.err;
        } else {
            EXPECT_TRUE(rounds.empty());
            EXPECT_TRUE(lost) << run.err;
        }
    }
    EXPECT_NE(run.err.find("slave 2: "), std::string::npos) << "its events printed by name\n"
                                                            << run.err;

    // Read back one controller, and the report of a store of several.
    const HostRun events = run_host({"history", "events", path, "--slave", "2"});
    EXPECT_EQ(events.exit_code, 0) << events.err;
    EXPECT_NE(events.out.find("slave 2: "), std::string::npos) << events.out;
    EXPECT_EQ(events.out.find("slave 1: "), std::string::npos) << events.out;
    const HostRun report = run_host({"report", path, "--output", dir.file("r.html")});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    // Without `--slave` the report takes slave 1 and names on stderr the one it left out, here 2.
    EXPECT_NE(report.err.find("slave 1 taken; --slave N for another (2)"), std::string::npos)
        << report.err;
}

TEST_P(SeveralSlaves, TheTraceNamesTheSlaveOfEveryFrame) {
    const HostRun run = this->run({3, 5}, 0, {"--rounds", "1", "--trace"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> seen;
    for (const std::string& line : lines_of(run.err)) {
        // Trace lines are told from the rest of stderr by their leading "t ".
        if (line.rfind("t ", 0) != 0) continue;
        const bool three = line.find("slave 3 FC ") != std::string::npos;
        const bool five = line.find("slave 5 FC ") != std::string::npos;
        // For two bools, being unequal means that exactly one holds: a line that names both
        // slaves, or neither, fails.
        EXPECT_NE(three, five) << line;
        // The frame's own address byte agrees with the slave it names.
        const auto bytes = line.find(three ? "->  03 " : "->  05 ");
        // A line shows a request or an answer, so one of the two arrows is enough. For slave 3 the
        // text must be "->  03 " or "<-  03 ".
        const auto answer = line.find(three ? "<-  03 " : "<-  05 ");
        EXPECT_TRUE(bytes != std::string::npos || answer != std::string::npos) << line;
        seen.insert(three ? "3" : "5");
    }
    // Without this a run that traced nothing would pass, as the loop would have had no line to
    // check.
    EXPECT_EQ(seen, (std::set<std::string>{"3", "5"})) << run.err;
}

// The function gives each instance its case's name, so a test ends in
// "/one_simulator_serving_several" and not in a bare index.
INSTANTIATE_TEST_SUITE_P(Line, SeveralSlaves, ::testing::ValuesIn(kServings),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
