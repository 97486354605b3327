// Several controllers on one line, served by one simulator and read by a
// libmodbus master that addresses each in turn.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/sim/tests/SimFixture.h"

namespace {

// Each expected silence costs one full timeout, so this is kept short and stretched by the build's
// slowdown factor.
constexpr int kTimeoutMs = 300 * VORLAN_TEST_SLOWDOWN;

// The reads that open and close a round, as the simulator counts them.
bool read_coils(modbus_t* ctx, int slave, std::uint8_t (&bits)[8]) {
    // The address is kept in the libmodbus context, so it must be set before each request;
    // otherwise the read would go to the slave addressed last.
    modbus_set_slave(ctx, slave);
    // Only a full answer counts. On failure errno still holds the libmodbus error, which the
    // callers compare or print.
    return modbus_read_bits(ctx, 0, 8, bits) == 8;
}

// The caller must provide room for count words.
bool read_registers(modbus_t* ctx, int slave, int address, int count, std::uint16_t* words) {
    modbus_set_slave(ctx, slave);
    return modbus_read_registers(ctx, address, count, words) == count;
}

// A file that cannot be opened gives an empty list, so callers that need lines have to check the
// number themselves.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SimSlaves, EachAddressIsServedFromItsOwnScenarioAndLoggedByName) {
    const TempFile log("served");
    TestSim sim({"--slaves", "1,2,4", "--served-log", log.path()});
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);

    // One round of each: coils 0-7 open it, registers 0-63 show its image.
    std::map<int, std::vector<std::uint16_t>> read;
    // The order of the two reads matters: the coils open a round and the registers close it, and
    // each slave's round is finished before the next slave is addressed.
    for (int slave : {1, 2, 4}) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        std::uint8_t bits[8];
        ASSERT_TRUE(read_coils(master.get(), slave, bits)) << modbus_strerror(errno);
        std::vector<std::uint16_t> words(64);
        ASSERT_TRUE(read_registers(master.get(), slave, 0, 64, words.data()))
            << modbus_strerror(errno);
        read[slave] = words;
    }

    const std::vector<sim::ServedRound> served = read_served_log(log.path());
    ASSERT_EQ(served.size(), 3u);
    std::set<std::string> phases;
    for (const sim::ServedRound& round : served) {
        SCOPED_TRACE("slave " + std::to_string(round.slave));
        // Looking up a missing slave with read[] below would insert an empty entry, so the slave
        // must be known first.
        ASSERT_EQ(read.count(round.slave), 1u) << "every line names a slave that was read";
        EXPECT_EQ(round.round, 1u);
        const std::vector<std::uint16_t> logged(round.image.registers.begin(),
                                                round.image.registers.end());
        // The vectors compare by length as well as content, so the logged image must hold exactly
        // the 64 registers the master received.
        EXPECT_EQ(read[round.slave], logged);
        phases.insert(round.phase);
    }
    EXPECT_EQ(phases.size(), 3u) << "the three scenarios start apart";
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    for (const std::string& line : lines_of(log.path()))
        EXPECT_EQ(line.rfind("slave ", 0), 0u) << line;
}

// Which requests of a fixed sequence get an answer, with the slaves' faults.
struct SilenceCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<int> addressed;  // one read of coils 0-7 each, in this order
    // Must be as long as the list of addresses, because the test reads both with one index.
    std::vector<bool> answered;
};

// Lets GoogleTest show the case by its name instead of dumping the bytes of the struct.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

// In dead_after, "2:2" lets slave 2 answer twice, at requests 1 and 3 of the sequence, and
// silences it at 4 and 6 while slave 1 goes on. Without a slave number the count applies to each
// slave apart: "1" gives both slaves one answer, then silence.
const SilenceCase kSilenceCases[] = {
    // A slave not served keeps quiet, and the request after it is answered
    // all the same: it is no answer to be ignored.
    {"not_served", {"--slaves", "1,2"}, {3, 1, 3, 2, 1}, {false, true, false, true, true}},
    {"one_slave_not_served", {}, {3, 1, 1}, {false, true, true}},
    {"dead",
     {"--slaves", "1,2,4", "--dead", "2"},
     {1, 2, 4, 2, 1},
     {true, false, true, false, true}},
    {"dead_after",
     {"--slaves", "1,2", "--dead-after", "2:2"},
     {2, 1, 2, 2, 1, 2},
     {true, true, true, false, true, false}},
    {"dead_after_every_slave",
     {"--slaves", "1,2", "--dead-after", "1"},
     {1, 2, 1, 2},
     {true, true, false, false}},
    {"one_slave_dead_after", {"--dead-after", "2"}, {1, 1, 1}, {true, true, false}},
};

class SimSilence : public testing::TestWithParam<SilenceCase> {};

TEST_P(SimSilence, OnlyTheServedAndLivingAnswer) {
    const SilenceCase& c = GetParam();
    // Each case starts its own simulator, so the request counts behind the dead-after options
    // begin anew.
    TestSim sim(c.args);
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    for (std::size_t i = 0; i < c.addressed.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + " to slave " +
                     std::to_string(c.addressed[i]));
        std::uint8_t bits[8];
        const bool answered = read_coils(master.get(), c.addressed[i], bits);
        EXPECT_EQ(answered, c.answered[i]) << modbus_strerror(errno);
        if (!answered) {
            // The failure must be plain silence. An exception reply or a damaged frame would also
            // make the read fail, but with another error.
            EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimSilence, testing::ValuesIn(kSilenceCases),
                         [](const testing::TestParamInfo<SilenceCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(SimSlaves, FaultListsArePerSlaveAndThePlainOnesEverySlaves) {
    const TempFile faults("faults");
    // Each slave counts its own requests: request 2 of slave 2 is the
    // master's fourth.
    TestSim sim(
        {"--slaves", "1,2", "--bad-crc", "1", "--drop", "2:2", "--fault-log", faults.path()});
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    // The plain --bad-crc 1 hits the first request of both slaves. The third step is slave 1's
    // request 2, which is answered because 2:2 names slave 2 alone; that slave's own request 2 is
    // the fourth step and times out.
    const struct {
        int slave;
        int error;  // 0: answered
    } steps[] = {{1, EMBBADCRC}, {2, EMBBADCRC}, {1, 0}, {2, ETIMEDOUT}, {2, 0}, {1, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE("slave " + std::to_string(step.slave));
        std::uint8_t bits[8];
        const bool answered = read_coils(master.get(), step.slave, bits);
        EXPECT_EQ(answered, step.error == 0) << modbus_strerror(errno);
        if (!answered) {
            EXPECT_EQ(errno, step.error) << modbus_strerror(errno);
        }
    }

    std::vector<sim::FaultNote> notes;
    for (const std::string& line : lines_of(faults.path())) {
        const auto note = sim::parse_fault(line);
        ASSERT_TRUE(note) << line;
        notes.push_back(*note);
    }
    // Six requests leave three notes, so answered ones are not logged. The size has to be settled
    // here, before the loop uses it to index the expected rows.
    ASSERT_EQ(notes.size(), 3u);
    const struct {
        int slave;
        std::uint64_t request;
        sim::FaultKind kind;
    } expected[] = {{1, 1, sim::FaultKind::bad_crc},
                    {2, 1, sim::FaultKind::bad_crc},
                    {2, 2, sim::FaultKind::drop}};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE("note " + std::to_string(i + 1));
        EXPECT_EQ(notes[i].slave, expected[i].slave);
        // The log gives the slave's own count: the master's fourth request is noted as request 2
        // of slave 2.
        EXPECT_EQ(notes[i].request, expected[i].request);
        EXPECT_EQ(notes[i].kind, expected[i].kind);
    }
}

// --rounds N ends the run once every slave that answers has served N.
TEST(SimSlaves, EndsWhenEveryLivingSlaveHasServedItsRounds) {
    // Slave 3 never answers and so could never serve a round; the run must end without waiting for
    // it.
    TestSim sim({"--slaves", "1,2,3", "--dead", "3", "--rounds", "1"});
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    std::uint8_t bits[8];
    std::uint16_t words[8];
    ASSERT_TRUE(read_coils(master.get(), 1, bits));
    ASSERT_TRUE(read_registers(master.get(), 1, 42, 8, words)) << "closes slave 1's round";
    // A result of -1 means the simulator is still running after the wait. Slave 1 has served its
    // round, but that alone must not end the run.
    EXPECT_EQ(sim.wait_exit(std::chrono::milliseconds(200)), -1) << "slave 2 has not served";
    ASSERT_TRUE(read_coils(master.get(), 2, bits));
    ASSERT_TRUE(read_registers(master.get(), 2, 42, 8, words));
    // Slave 2's closing read was the last one needed, so the simulator now ends by itself with
    // status 0.
    EXPECT_EQ(sim.wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
