// The simulator as a process, seen by a libmodbus master over its pty.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sim/ControllerMap.h"
#include "tools/sim/tests/SimFixture.h"

namespace {

using namespace std::chrono_literals;

// The master's response timeout, times the slowdown of a sanitized build. An
// answer over a pty takes well under a millisecond, so this leaves a loaded
// machine room; the slow cases take their delays from it.
constexpr int kTimeoutMs = 300 * VORLAN_TEST_SLOWDOWN;
const std::string kSlowBeyondTimeout = std::to_string(2 * kTimeoutMs);
const std::string kSlowWithinTimeout = std::to_string(kTimeoutMs / 10);

// One read of a master that asks for the documented map and nothing else.
struct MapRead {
    bool coils;
    int address;
    int count;
};

// A round of the whole map as its documentation gives it: each run of
// consecutive documented coils, then of registers, in one read. Taken from
// the map, not from the driver's plan, so this stays the controller's view.
std::vector<MapRead> documented_round() {
    std::vector<MapRead> reads;
    const auto add_runs = [&reads](bool coils, const auto& addresses) {
        for (int address : addresses) {
            if (!reads.empty() && reads.back().coils == coils &&
                reads.back().address + reads.back().count == address)
                ++reads.back().count;
            else
                reads.push_back({coils, address, 1});
        }
    };
    add_runs(true, controller_map::kDocumentedCoils);
    add_runs(false, controller_map::kDocumentedRegisters);
    return reads;
}

// Reads one round of the documented map and checks every value against the
// served log's line for that round.
void read_round_and_compare(modbus_t* ctx, const std::string& log, std::size_t round) {
    std::map<int, std::uint8_t> coils;
    std::map<int, std::uint16_t> registers;
    for (const MapRead& read : documented_round()) {
        SCOPED_TRACE((read.coils ? "coils " : "registers ") + std::to_string(read.address));
        std::uint8_t bits[controller_map::kCoilCount];
        std::uint16_t words[controller_map::kRegisterCount];
        const int rc = read.coils ? modbus_read_bits(ctx, read.address, read.count, bits)
                                  : modbus_read_registers(ctx, read.address, read.count, words);
        ASSERT_EQ(rc, read.count) << modbus_strerror(errno);
        for (int i = 0; i < read.count; ++i) {
            if (read.coils)
                coils[read.address + i] = bits[i];
            else
                registers[read.address + i] = words[i];
        }
    }
    const std::vector<sim::ServedRound> served = read_served_log(log);
    ASSERT_EQ(served.size(), round);
    const sim::ServedRound& logged = served.back();
    EXPECT_EQ(logged.round, round);
    for (const auto& [address, value] : coils)
        EXPECT_EQ(value, logged.image.coils.at(static_cast<std::size_t>(address)))
            << "coil " << address;
    for (const auto& [address, value] : registers)
        EXPECT_EQ(value, logged.image.registers.at(static_cast<std::size_t>(address)))
            << "register " << address;
}

TEST(SimClient, ServesEveryRoundAsLoggedAndEndsAfterTheLast) {
    const TempFile log("served");
    TestSim sim({"--rounds", "3", "--step-seconds", "35", "--served-log", log.path()});
    ASSERT_FALSE(sim.pty().empty());
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        read_round_and_compare(master.get(), log.path(), round);
    }
    const auto per_round =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start) / 3;
    RecordProperty("round_ms", std::to_string(per_round.count()));
    std::printf("one %zu-request round over the pty: %.2f ms\n", documented_round().size(),
                per_round.count());

    // 35 s a round moves the script on: mains present, mains failed, engine idling.
    const std::vector<sim::ServedRound> served = read_served_log(log.path());
    ASSERT_EQ(served.size(), 3u);
    EXPECT_EQ(served[0].phase, "mains_normal");
    EXPECT_EQ(served[1].phase, "mains_failed");
    EXPECT_EQ(served[2].phase, "start_idle");
    EXPECT_NE(served[0].image.registers[0], 0);
    EXPECT_EQ(served[1].image.registers[0], 0);
    EXPECT_NE(served[2].image.registers[23], 0);

    EXPECT_EQ(sim.wait_exit(60s), 0) << "it ends by itself after the last read";
}

// A master that got nothing from a round's opening read and asks again at
// once, as its retries allow, sees the moment it missed; the read after its
// retries is a round of its own, so a dead line does not hold the scenario.
TEST(SimClient, AnOpeningReadAskedAgainShowsTheSameMoment) {
    const struct {
        const char* name;
        const char* retries;
        const char* drops;
        // Opening reads in a row (the rest of each round left out); the
        // scenario seconds the served log shows after each.
        std::vector<long> seconds_after;
    } cases[] = {
        {"answered", "1", "", {0, 60, 120}},
        {"lost, then asked again", "1", "1", {0, 0, 60}},
        {"lost twice", "1", "1,2", {0, 0, 60, 120}},
        {"asked again, then lost again", "1", "2,3", {0, 60, 60, 120}},
        {"lost, with two retries", "2", "1,2", {0, 0, 0, 60}},
        {"lost, with none", "0", "1", {0, 60, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile log("served");
        std::vector<std::string> args = {"--step-seconds", "60",           "--master-retries",
                                         c.retries,        "--served-log", log.path()};
        if (*c.drops) args.insert(args.end(), {"--drop", c.drops});
        TestSim sim(args);
        ASSERT_FALSE(sim.pty().empty());
        ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
        ASSERT_TRUE(master);
        for (std::size_t i = 0; i < c.seconds_after.size(); ++i) {
            std::uint8_t bits[8];
            modbus_read_bits(master.get(), 0, 8, bits);  // lost or not, as the plan says
            const std::vector<sim::ServedRound> served = read_served_log(log.path());
            ASSERT_FALSE(served.empty());
            EXPECT_EQ(served.back().seconds, c.seconds_after[i]) << "after read " << i + 1;
        }
    }
}

// Each slave on the line keeps its own count of reads asked again: one
// slave's lost opening read neither holds back the next slave's round nor
// lets its own retry, after the other's round, open a round of its own.
TEST(SimClient, EachSlaveJudgesItsOwnOpeningReadsAskedAgain) {
    const TempFile log("served");
    TestSim sim({"--slaves", "1,2", "--step-seconds", "60", "--master-retries", "1", "--drop",
                 "1:1", "--served-log", log.path()});
    ASSERT_FALSE(sim.pty().empty());
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    const struct {
        int slave;
        bool answered;
        // The rounds the served log shows of slaves 1 and 2 after the read.
        std::size_t rounds_1, rounds_2;
    } reads[] = {
        {1, false, 1, 0},                   // lost
        {2, true, 1, 1},  {1, true, 1, 1},  // slave 1 asks again: the moment it missed
        {2, true, 1, 2},  {1, true, 2, 2},
    };
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1) + " of slave " +
                     std::to_string(reads[i].slave));
        modbus_set_slave(master.get(), reads[i].slave);
        std::uint8_t bits[8];
        EXPECT_EQ(modbus_read_bits(master.get(), 0, 8, bits) == 8, reads[i].answered);
        std::size_t rounds[3] = {0, 0, 0};
        for (const sim::ServedRound& r : read_served_log(log.path()))
            if (r.slave == 1 || r.slave == 2) ++rounds[r.slave];
        EXPECT_EQ(rounds[1], reads[i].rounds_1);
        EXPECT_EQ(rounds[2], reads[i].rounds_2);
    }
}

TEST(SimClient, WritesAreEchoedStoredAndOutliveTheScenario) {
    const TempFile log("served");
    TestSim sim({"--step-seconds", "35", "--served-log", log.path()});
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    std::uint8_t bits[8];
    ASSERT_EQ(modbus_read_bits(master.get(), 0, 8, bits), 8);  // round 1: mains present

    // libmodbus checks the echo of a write itself: address and count.
    ASSERT_EQ(modbus_write_register(master.get(), 40, 1234), 1) << modbus_strerror(errno);
    const std::uint16_t values[] = {0xABCD, 0x1234, 0x00FF};
    ASSERT_EQ(modbus_write_registers(master.get(), 50, 3, values), 3) << modbus_strerror(errno);

    // Round 2 has the mains failed, which would put 1 into register 40.
    ASSERT_EQ(modbus_read_bits(master.get(), 0, 8, bits), 8);
    std::uint16_t words[3];
    ASSERT_EQ(modbus_read_registers(master.get(), 40, 1, words), 1);
    EXPECT_EQ(words[0], 1234);
    ASSERT_EQ(modbus_read_registers(master.get(), 50, 3, words), 3);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 3),
              std::vector<std::uint16_t>(values, values + 3));

    const std::vector<sim::ServedRound> served = read_served_log(log.path());
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[1].phase, "mains_failed");
    EXPECT_EQ(served[1].image.registers[0], 0);
    EXPECT_EQ(served[1].image.registers[40], 1234);
    EXPECT_EQ(served[1].image.registers[51], 0x1234);
    EXPECT_EQ(sim.stop(), 0);
}

// What the master sends as the request under test.
enum class Op { read_registers, write_single, write_multiple };

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    Op op;
    int address;
    int expect_errno;  // 0: the request succeeds
    int expect_echo;   // writes: the count or value echoed in the answer
    bool late_answer;  // after a timeout: whether the answer still comes
};

// One case a line.
// clang-format off
const FaultCase kFaultCases[] = {
    {"no_fault", {}, Op::read_registers, 0, 0, 0, false},
    {"drop", {"--drop", "2"}, Op::read_registers, 0, ETIMEDOUT, 0, false},
    {"bad_crc", {"--bad-crc", "2"}, Op::read_registers, 0, EMBBADCRC, 0, false},
    {"exception", {"--exception", "2"}, Op::read_registers, 0, EMBXSFAIL, 0, false},
    {"exception_code_2", {"--exception", "2", "--exception-code", "2"}, Op::read_registers, 0, EMBXILADD, 0, false},
    {"slow", {"--slow", "2", "--slow-ms", kSlowBeyondTimeout}, Op::read_registers, 0, ETIMEDOUT, 0, true},
    {"slow_within_timeout", {"--slow", "2", "--slow-ms", kSlowWithinTimeout}, Op::read_registers, 0, 0, 0, false},
    {"beyond_the_map", {}, Op::read_registers, 60, EMBXILADD, 0, false},
    {"fault_on_another_request", {"--drop", "4"}, Op::read_registers, 0, 0, 0, false},
    {"exact_echo_fc6", {}, Op::write_single, 50, 0, 0x1234, false},
    {"exact_echo_fc16", {}, Op::write_multiple, 50, 0, 3, false},
    {"wrong_echo_fc6", {"--wrong-echo", "2"}, Op::write_single, 50, 0, 0x1235, false},
    {"wrong_echo_fc16", {"--wrong-echo", "2"}, Op::write_multiple, 50, 0, 2, false},
    {"wrong_echo_on_a_read", {"--wrong-echo", "2"}, Op::read_registers, 0, 0, 0, false},
};
// clang-format on

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFault : public testing::TestWithParam<FaultCase> {};

// Request 1 and 3 are plain reads around the request under test: the fault
// hits request 2 alone and the line is usable after it.
TEST_P(SimFault, HitsItsRequestOnly) {
    const FaultCase& c = GetParam();
    TestSim sim(c.args);
    ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
    ASSERT_TRUE(master);
    modbus_t* ctx = master.get();
    std::uint16_t words[21];
    // Request 1 is not a round start, so nothing moves between the requests.
    ASSERT_EQ(modbus_read_registers(ctx, 0, 21, words), 21) << modbus_strerror(errno);

    const std::uint16_t values[] = {0x1234, 0x5678, 0x9ABC};
    switch (c.op) {
        case Op::read_registers: {
            const int rc = modbus_read_registers(ctx, c.address, 10, words);
            if (c.expect_errno == 0) {
                EXPECT_EQ(rc, 10) << modbus_strerror(errno);
                break;
            }
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, c.expect_errno) << modbus_strerror(errno);
            break;
        }
        case Op::write_single:
        case Op::write_multiple: {
            // Raw, so that the master's own echo check does not hide the answer.
            std::vector<std::uint8_t> raw = {1, 0, static_cast<std::uint8_t>(c.address >> 8),
                                             static_cast<std::uint8_t>(c.address)};
            if (c.op == Op::write_single) {
                raw[1] = MODBUS_FC_WRITE_SINGLE_REGISTER;
                raw.insert(raw.end(), {static_cast<std::uint8_t>(values[0] >> 8),
                                       static_cast<std::uint8_t>(values[0])});
            } else {
                raw[1] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
                raw.insert(raw.end(), {0, 3, 6});
                for (std::uint16_t v : values)
                    raw.insert(raw.end(),
                               {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
            }
            ASSERT_GT(modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())), 0);
            std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
            ASSERT_EQ(modbus_receive_confirmation(ctx, answer), 8) << modbus_strerror(errno);
            EXPECT_EQ(answer[1], raw[1]);
            EXPECT_EQ((answer[2] << 8) | answer[3], c.address);
            EXPECT_EQ((answer[4] << 8) | answer[5], c.expect_echo);
            // The write went in, whatever the answer said.
            const int count = c.op == Op::write_single ? 1 : 3;
            ASSERT_EQ(modbus_read_registers(ctx, c.address, count, words), count);
            EXPECT_EQ(std::vector<std::uint16_t>(words, words + count),
                      std::vector<std::uint16_t>(values, values + count));
            break;
        }
    }

    if (c.expect_errno == ETIMEDOUT) {
        // A slow answer still arrives, a timeout after the master gave up;
        // a dropped one never. Waiting three timeouts leaves two to spare.
        set_timeout(ctx, 3 * kTimeoutMs);
        std::uint8_t late[MODBUS_RTU_MAX_ADU_LENGTH];
        const int rc = modbus_receive_confirmation(ctx, late);
        EXPECT_EQ(rc > 0, c.late_answer)
            << (rc > 0 ? "a dropped answer came late" : "the slow answer never came");
        set_timeout(ctx, kTimeoutMs);
    }

    EXPECT_EQ(modbus_read_registers(ctx, 0, 21, words), 21) << modbus_strerror(errno);
    EXPECT_EQ(sim.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& test) {
                             return test.param.name;
                         });

// What the master saw for each request, and what the simulator says it did.
struct Observed {
    std::vector<std::string> outcomes;
    std::vector<std::string> faults;
};

Observed run_drawn(const std::string& seed, int requests) {
    const TempFile err("stderr-" + seed);
    Observed seen;
    {
        TestSim sim({"--fault-rate", "0.5", "--seed", seed, "--slow-ms", "0", "--verbose"},
                    err.path());
        ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
        EXPECT_TRUE(master);
        if (!master) return seen;
        for (int i = 0; i < requests; ++i) {
            std::uint8_t bits[6];
            const int rc = modbus_read_bits(master.get(), 10, 6, bits);
            seen.outcomes.push_back(rc == 6 ? "ok" : modbus_strerror(errno));
        }
        EXPECT_EQ(sim.stop(), 0);
    }
    std::ifstream in(err.path());
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(" fault ");
        if (line.find("request ") != std::string::npos && at != std::string::npos)
            seen.faults.push_back(line.substr(at + 7));
    }
    return seen;
}

TEST(SimClient, DrawnFaultsFollowTheSeed) {
    constexpr int kRequests = 30;
    const Observed first = run_drawn("7", kRequests);
    const Observed again = run_drawn("7", kRequests);
    const Observed other = run_drawn("8", kRequests);
    ASSERT_EQ(first.faults.size(), static_cast<std::size_t>(kRequests));
    EXPECT_EQ(first.faults, again.faults);
    EXPECT_EQ(first.outcomes, again.outcomes);
    EXPECT_NE(first.faults, other.faults);

    // Each drawn kind reaches the master as that kind of failure.
    const std::map<std::string, std::string> expected = {
        {"none", "ok"},
        {"slow", "ok"},  // --slow-ms 0
        {"drop", modbus_strerror(ETIMEDOUT)},
        {"bad-crc", modbus_strerror(EMBBADCRC)},
        {"exception", modbus_strerror(EMBXSFAIL)},
    };
    std::map<std::string, int> seen_kinds;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRequests); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + " " + first.faults[i]);
        ++seen_kinds[first.faults[i]];
        ASSERT_EQ(expected.count(first.faults[i]), 1u);
        EXPECT_EQ(first.outcomes[i], expected.at(first.faults[i]));
    }
    EXPECT_GT(seen_kinds["none"], 0);
    EXPECT_GT(static_cast<int>(seen_kinds.size()), 2);
}

// Bytes that arrive within `guard` after what the master has read, up to `want`.
std::vector<std::uint8_t> pending(modbus_t* ctx, std::size_t want,
                                  std::chrono::milliseconds guard) {
    std::vector<std::uint8_t> bytes;
    const int fd = modbus_get_socket(ctx);
    const auto give_up = std::chrono::steady_clock::now() + guard;
    while (bytes.size() < want && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// A duplicate or a late answer: the master reads one frame as the answer to
// its request and finds a second one right behind it. A late answer is the
// one to request 3, which timed out; the master takes it for the answer to
// request 4, which asks the same shape of another block.
TEST(SimClient, StaleAnswersComeRightBehindAnAnswer) {
    struct Case {
        const char* fault;
        int faulted_errno;  // of request 3
    };
    const Case cases[] = {{"--duplicate", 0}, {"--late", ETIMEDOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TestSim sim({c.fault, "3"});
        ModbusPtr master = connect_master(sim.pty(), kTimeoutMs);
        ASSERT_TRUE(master);
        modbus_t* ctx = master.get();
        std::uint16_t words[10], expected[10], other[10];
        ASSERT_EQ(modbus_read_registers(ctx, 0, 10, expected), 10) << modbus_strerror(errno);
        ASSERT_EQ(modbus_read_registers(ctx, 10, 10, other), 10) << modbus_strerror(errno);
        ASSERT_NE(std::vector<std::uint16_t>(expected, expected + 10),
                  std::vector<std::uint16_t>(other, other + 10));

        // Request 3: registers 0-9, faulted; request 4: registers 10-19.
        const int rc = modbus_read_registers(ctx, 0, 10, words);
        std::uint16_t answered[10];
        if (c.faulted_errno == 0) {
            ASSERT_EQ(rc, 10) << modbus_strerror(errno);
            std::copy(words, words + 10, answered);
        } else {
            ASSERT_EQ(rc, -1);
            EXPECT_EQ(errno, c.faulted_errno);
            ASSERT_EQ(modbus_read_registers(ctx, 10, 10, answered), 10) << modbus_strerror(errno);
        }
        EXPECT_EQ(std::vector<std::uint16_t>(answered, answered + 10),
                  std::vector<std::uint16_t>(expected, expected + 10))
            << "the first frame is the answer to registers 0-9";
        // slave, function, byte count, 10 words, CRC
        constexpr std::size_t kFrame = 3 + 20 + 2;
        const std::vector<std::uint8_t> behind = pending(ctx, kFrame, 60s);
        ASSERT_EQ(behind.size(), kFrame);
        EXPECT_EQ(behind[2], 20);
        const std::uint16_t first = static_cast<std::uint16_t>(behind[3] << 8 | behind[4]);
        EXPECT_EQ(first, c.faulted_errno == 0 ? expected[0] : other[0]);
        EXPECT_EQ(sim.stop(), 0);
    }
}

}  // namespace
