/*
 * Runs the driver's poll rounds against a fake controller and holds the reads it sends against
 * kPollPlan, and bytes 4-123 of its record against a layout worked out separately from the same
 * coils and registers. An answer carries no mark of its request: the driver takes it by the
 * current request_tag_, which a round steps through the plan. The later suites therefore set that
 * tag by hand and deliver a single answer, to see how write echoes are judged and that a tag
 * outside the known ones has no effect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DocumentedMap.h"
#include "tests/support/DriverTest.h"
#include "tests/support/FakeController.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "vorlan/command_codes.h"

namespace {

// Coils in an irregular pattern and every register a different word, so a
// block read from the wrong address or copied to the wrong place shows.
ControllerMap distinctive_map(std::uint16_t base) {
    ControllerMap map;
    // With base 0x1234 (4660, a multiple of 5) coils 0-4 are on, off, off, on, off, and so on in
    // fives. A read that is off by one to four coils therefore gives other values.
    for (std::size_t a = 0; a < map.coils.size(); ++a)
        map.coils[a] = static_cast<std::uint8_t>((a * 37 + base) % 5 < 2);
    for (std::size_t r = 0; r < map.registers.size(); ++r)
        map.registers[r] = static_cast<std::uint16_t>(base + r);
    return map;
}

// Bytes 4-123 of the record, as the register map places what `map` serves.
std::vector<std::uint8_t> polled_bytes(const ControllerMap& map) {
    const auto record = documented_map::record_of(map.coils, map.registers);
    return {record.begin() + documented_map::kFirstCoilByte,
            record.begin() + documented_map::kPolledEnd};
}

// The range is half open: 0 to 131 is the whole record, 4 to 124 the polled part without the data
// id and the time stamp.
std::vector<std::uint8_t> record_bytes(const Vorlan_Data_t& record, std::size_t from,
                                       std::size_t to) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p + from, p + to};
}

class PollCycleTest : public DriverTest {
protected:
    ConsoleCapture console;
};

TEST_F(PollCycleTest, NewDriverIsInItsDefaultState) {
    EXPECT_EQ(device.DeviceType(), "vorlan");
    EXPECT_EQ(device.baud_rate_, 9600);
    EXPECT_EQ(device.sp_flag_, 1);
    EXPECT_EQ(device.cmd_result_, -1);
    EXPECT_EQ(device.cmd_expect_, -1);
    EXPECT_EQ(device.b_mode_, 1);
    EXPECT_FALSE(device.data_ready_);
    EXPECT_TRUE(device.json_.isNull());
    EXPECT_EQ(record_bytes(device.data_, 0, 131), std::vector<std::uint8_t>(131, 0));
}

TEST_F(PollCycleTest, FullRoundReadsThePlanAndFillsTheRecord) {
    const ControllerMap map = distinctive_map(0x1234);
    const std::vector<int> results = run_round(device, seam, map);

    // One result for each of the 22 answers: 1 while another read follows, 0 for the answer that
    // ends the round.
    std::vector<int> expected_results(21, 1);
    expected_results.push_back(0);
    EXPECT_EQ(results, expected_results);

    std::vector<HostCall> reads;
    // The seam also records calls such as send_sp, so the reads are picked out first; only then
    // does index i mean step i of the plan.
    for (const HostCall& call : seam.calls())
        if (call.kind == HostCallKind::read_bits || call.kind == HostCallKind::read_registers)
            reads.push_back(call);
    ASSERT_EQ(reads.size(), 22u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const PollStep& step = kPollPlan[i];
        EXPECT_EQ(reads[i].kind, step.kind == AnswerKind::bits ? HostCallKind::read_bits
                                                               : HostCallKind::read_registers);
        EXPECT_EQ(reads[i].numbers, (std::vector<long>{step.address, step.count}));
    }

    EXPECT_EQ(record_bytes(device.data_, 4, 124), polled_bytes(map));
    EXPECT_EQ(seam.calls_of(HostCallKind::send_sp).size(), 1u) << "one RoundDone";
    // The tag stays on the last step after the round; it does not go back to the first.
    EXPECT_EQ(device.request_tag_, kLastPollTag);
}

TEST_F(PollCycleTest, EveryCoilOnGivesOnesAndEveryRegisterItsWord) {
    ControllerMap map;
    map.coils.fill(1);
    map.registers.fill(0x1234);
    run_round(device, seam, map);
    const auto bytes = record_bytes(device.data_, 4, 124);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 44),
              std::vector<std::uint8_t>(44, 1));
    // The 44 coils take a byte each, and the remaining 76 bytes are 38 registers, low byte first:
    // 0x1234 is stored as 0x34, 0x12. Indexes count from record byte 4, so i = 44 is byte 48.
    for (std::size_t i = 44; i < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i], 0x34);
        EXPECT_EQ(bytes[i + 1], 0x12);
    }
}

TEST_F(PollCycleTest, RefreshDuringARoundStartsOverAndKeepsCopiedBlocks) {
    const ControllerMap first = distinctive_map(0x1000);
    device.RefreshStatus();
    answer_reads(device, seam, first, 9);  // steps 11-19 answered; step 20 in flight
    ASSERT_EQ(device.request_tag_, 20);
    // Index 9 is the tenth step, tag 20, which has no answer yet; its offset is where the nine
    // copied blocks end.
    const std::size_t copied_end = kPollPlan[9].offset;

    // Cleared so that the list below holds the restart's calls alone.
    seam.clear();
    device.RefreshStatus();
    EXPECT_EQ(device.request_tag_, kFirstPollTag);
    const auto calls = seam.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, HostCallKind::refresh_status);
    EXPECT_EQ(calls[1].kind, HostCallKind::read_bits);
    EXPECT_EQ(calls[1].numbers, (std::vector<long>{0, 8}));

    const auto expected = polled_bytes(first);
    // copied_end counts from the start of the record but expected begins at byte 4, hence the 4
    // taken off.
    EXPECT_EQ(record_bytes(device.data_, 4, copied_end),
              std::vector<std::uint8_t>(expected.begin(), expected.begin() + (copied_end - 4)));
    EXPECT_TRUE(seam.calls_of(HostCallKind::send_sp).empty()) << "the broken round never completes";

    const ControllerMap second = distinctive_map(0x2000);
    // The second map has another word in each register (0x2000 + r, not 0x1000 + r), so a block
    // left over from the broken round would show.
    answer_reads(device, seam, second);
    EXPECT_EQ(record_bytes(device.data_, 4, 124), polled_bytes(second));
    EXPECT_EQ(seam.calls_of(HostCallKind::send_sp).size(), 1u);
}

// What `expect` means depends on the tag: for kWriteRegister it is the value the single answer
// word must repeat, for kWriteRegisters the count that must stand in the second word, after a 16.
// It is an int, so 65535 stays apart from the default -1.
struct WriteAnswerCase {
    const char* name;
    int tag;
    int expect;
    std::vector<std::uint16_t> answer;
    int outcome;
};

class WriteAnswerTest : public PollCycleTest,
                        public ::testing::WithParamInterface<WriteAnswerCase> {};

TEST_P(WriteAnswerTest, JudgesTheEcho) {
    const WriteAnswerCase& c = GetParam();
    // Puts the driver where a sent write would leave it, without sending one, so the seam shows
    // only what the answer causes.
    device.request_tag_ = c.tag;
    device.cmd_expect_ = c.expect;
    const int result =
        deliver_registers(device, c.answer.data(), static_cast<unsigned>(c.answer.size()));
    // The return value is 0 for a refused echo too; only cmd_result_ tells the outcomes apart.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(device.cmd_result_, c.outcome);
    EXPECT_EQ(seam.kinds(), std::vector<HostCallKind>{HostCallKind::reset});
    EXPECT_EQ(device.request_tag_, c.tag);
}

void PrintTo(const WriteAnswerCase& c, std::ostream* os) { *os << c.name; }

const WriteAnswerCase kWriteAnswerCases[] = {
    {"single_echo_equal", kWriteRegister, 1234, {1234}, kOutcomeConfirmed},
    {"single_echo_different", kWriteRegister, 1234, {1235}, kOutcomeNotConfirmed},
    {"single_echo_full_word", kWriteRegister, 65535, {65535}, kOutcomeConfirmed},
    {"multiple_echo_equal", kWriteRegisters, 3, {16, 3}, kOutcomeConfirmed},
    {"multiple_count_short", kWriteRegisters, 3, {16, 2}, kOutcomeNotConfirmed},
    {"multiple_wrong_function", kWriteRegisters, 3, {17, 3}, kOutcomeNotConfirmed},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WriteAnswerTest, ::testing::ValuesIn(kWriteAnswerCases),
                         [](const auto& test) { return std::string(test.param.name); });

class ForeignTagTest : public PollCycleTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForeignTagTest, ChangesNothing) {
    const int tag = GetParam();
    device.request_tag_ = tag;
    // 7 is not the default -1, so a driver that put the result back to its default would be
    // noticed.
    device.cmd_result_ = 7;
    const std::uint16_t answer[] = {16, 1234};
    const auto before = record_bytes(device.data_, 0, 131);

    // Unlike a write answer, which returns 0 and calls reset, this one returns 1 and makes no host
    // call.
    EXPECT_EQ(deliver_registers(device, answer, 2), 1);
    EXPECT_EQ(device.request_tag_, tag);
    EXPECT_EQ(device.cmd_result_, 7);
    EXPECT_EQ(record_bytes(device.data_, 0, 131), before);
    EXPECT_TRUE(seam.calls().empty());
}

// 10 and 33 lie just outside the poll tags: 22 steps from 11 end at 32.
INSTANTIATE_TEST_SUITE_P(Tags, ForeignTagTest,
                         ::testing::Values(0, 5, 10, 33, 100, 205, 207, 209, 211, 310, 320, -1));

}  // namespace
