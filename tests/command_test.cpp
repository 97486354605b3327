/*
 * Drives DeviceIoControl with raw byte buffers and checks what the caller and the host can
 * observe. A table of cases makes one call each and compares the return value, retlen, the output
 * bytes, the log line, the recorded host calls, and the request tag and outcome left in the
 * device. Further tests take one device through a write, the delivered answer and the outcome
 * query, where the order of steps decides the result. The last test parses nested JSON commands on
 * a thread with a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DriverTest.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "vorlan/command_codes.h"

namespace {

// Packs each value low byte first, the order in which commands carry their words: 1234 is 0x04D2
// and becomes D2 04.
std::vector<std::uint8_t> words(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Each level adds six characters around the innermost 1, so depth 64 gives 64 * 6 + 1 = 385
// characters.
std::string nested_objects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < depth; ++i) s += "}";
    return s;
}

// Stands for the size of the input and is replaced before the call. The negative-length cases must
// use other values, as -4 and -2 do.
constexpr int kFullLength = -1000;  // inlen: the whole input
// Differs from each retlen a case expects to be written (0, 4, 5 or the pointer size), so finding
// it afterwards shows that the call left retlen alone.
constexpr int kUntouched = 12345;   // retlen before the call
constexpr std::uint8_t kFill = 0xAA;
constexpr int kBaseResult = 77;
constexpr int kEarlierOutcome = kOutcomeConfirmed;

using K = HostCallKind;

struct CommandCase {
    const char* name;
    int code;
    std::vector<std::uint8_t> in;
    // Given apart from the data so that a case can claim fewer bytes than it holds, a negative
    // length, or bytes behind a null pointer.
    int inlen;
    int outlen;
    bool null_in;
    bool null_out;
    // expectations
    int result;
    // For codes 801 and 803 this is the size needed even when the call fails: a 4-byte buffer for
    // the 5-byte text gives -1 and retlen 5. An outcome query with under 4 bytes of room gives
    // retlen 0 and still returns the base result.
    int retlen;
    std::vector<std::uint8_t> out;  // the first bytes of out afterwards
    // In the order made. For code 210, inlen 8 holds four words, so {5, 10, 11, 12} becomes {5, 3,
    // 10, 11, 12}: the first word, the number of values after it, then the values. With inlen 9
    // the odd byte is dropped and the call is the same. base_ioctl records the code, inlen and
    // outlen.
    std::vector<HostCall> calls;
    // The code if the command got as far as opening the port, otherwise 0. A bad JSON text for 310
    // is refused after the port was opened and leaves 310; a write with too little input is
    // refused earlier and leaves 0.
    int tag;
    // Reset to -1 in the same cases that set the tag. Queries, snapshots and refused writes keep
    // the earlier outcome.
    int outcome;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

HostCall call(K kind, std::vector<long> numbers = {}) { return HostCall(kind, std::move(numbers)); }

const std::vector<std::uint8_t> kOutcomeBytes = {1, 0, 0, 0};
const std::vector<std::uint8_t> kNothing = {kFill, kFill, kFill, kFill};

// Every case starts from a driver whose last write was confirmed and whose
// tag is 0; out holds 0xAA bytes; the host's base operation returns 77.
// The cases are laid out by hand, one per two lines.
// clang-format off
const CommandCase kCommandCases[] = {
    {"write_one", 206, words({40, 1234}), kFullLength, 16, false, false,
     0, kUntouched, kNothing, {call(K::open_port), call(K::write_register, {40, 1234})}, 206, -1},
    {"write_one_full_word", 206, words({65535, 65535}), kFullLength, 16, false, false,
     0, kUntouched, kNothing, {call(K::open_port), call(K::write_register, {65535, 65535})}, 206, -1},
    {"write_one_short_input", 206, words({40, 1234}), 3, 16, false, false,
     -1, kUntouched, kNothing, {}, 0, kEarlierOutcome},
    {"write_one_null_input", 206, {}, 4, 16, true, false,
     -1, kUntouched, kNothing, {}, 0, kEarlierOutcome},
    {"write_many", 210, words({5, 10, 11, 12}), 8, 16, false, false,
     0, kUntouched, kNothing, {call(K::open_port), call(K::write_registers, {5, 3, 10, 11, 12})}, 210, -1},
    {"write_many_odd_byte_ignored", 210, words({5, 10, 11, 12, 13}), 9, 16, false, false,
     0, kUntouched, kNothing, {call(K::open_port), call(K::write_registers, {5, 3, 10, 11, 12})}, 210, -1},
    {"write_many_one_value", 210, words({5, 10}), 4, 16, false, false,
     0, kUntouched, kNothing, {call(K::open_port), call(K::write_registers, {5, 1, 10})}, 210, -1},
    {"write_many_no_value", 210, words({5, 10}), 3, 16, false, false,
     -1, kUntouched, kNothing, {}, 0, kEarlierOutcome},
    {"write_many_negative_length", 210, words({5, 10}), -4, 16, false, false,
     -1, kUntouched, kNothing, {}, 0, kEarlierOutcome},
    {"write_many_null_input", 210, {}, 8, 16, true, false,
     -1, kUntouched, kNothing, {}, 0, kEarlierOutcome},
    {"host_json_unparsable", 310, text("{"), kFullLength, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_object", 310, text("{}"), kFullLength, 16, false, false,
     kBaseResult, kUntouched, kNothing, {call(K::open_port), call(K::base_ioctl, {310, 2, 16})}, 310, -1},
    {"host_json_with_signal_id", 310, text(R"({"signal_id":"x"} // why)"), kFullLength, 16, false, false,
     kBaseResult, kUntouched, kNothing, {call(K::open_port), call(K::base_ioctl, {310, 24, 16})}, 310, -1},
    {"host_json_null", 310, text("null"), kFullLength, 16, false, false,
     kBaseResult, kUntouched, kNothing, {call(K::open_port), call(K::base_ioctl, {310, 4, 16})}, 310, -1},
    {"host_json_array", 310, text("[1,2]"), kFullLength, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_number", 310, text("5"), kFullLength, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_string", 310, text("\"a\""), kFullLength, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_length_cuts_text", 310, text("{}}"), 1, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_at_nesting_limit", 310, text(nested_objects(64)), kFullLength, 16, false, false,
     kBaseResult, kUntouched, kNothing,
     {call(K::open_port), call(K::base_ioctl, {310, static_cast<long>(nested_objects(64).size()), 16})}, 310, -1},
    {"host_json_past_nesting_limit", 310, text(nested_objects(65)), kFullLength, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_brackets_in_strings_do_not_nest", 310,
     text("{\"a\":\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"}"), kFullLength,
     16, false, false, kBaseResult, kUntouched, kNothing,
     {call(K::open_port), call(K::base_ioctl, {310, 410, 16})}, 310, -1},
    {"host_json_null_input", 310, {}, 5, 16, true, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_json_negative_length", 310, text("{}"), -2, 16, false, false,
     -1, kUntouched, kNothing, {call(K::open_port)}, 310, -1},
    {"host_command", 320, {}, 0, 16, true, false,
     kBaseResult, kUntouched, kNothing, {call(K::open_port), call(K::base_ioctl, {320, 0, 16})}, 320, -1},
    {"outcome_query", 0, {}, 0, 4, true, false,
     kBaseResult, 4, kOutcomeBytes, {call(K::base_ioctl, {0, 0, 4})}, 0, kEarlierOutcome},
    {"outcome_query_other_code", 802, {}, 0, 16, true, false,
     kBaseResult, 4, kOutcomeBytes, {call(K::base_ioctl, {802, 0, 16})}, 0, kEarlierOutcome},
    {"outcome_query_negative_code", -5, {}, 0, 4, true, false,
     kBaseResult, 4, kOutcomeBytes, {call(K::base_ioctl, {-5, 0, 4})}, 0, kEarlierOutcome},
    {"outcome_query_small_buffer", 9999, {}, 0, 3, true, false,
     kBaseResult, 0, kNothing, {call(K::base_ioctl, {9999, 0, 3})}, 0, kEarlierOutcome},
    {"outcome_query_no_buffer", 0, {}, 0, 0, true, false,
     kBaseResult, 0, kNothing, {call(K::base_ioctl, {0, 0, 0})}, 0, kEarlierOutcome},
    {"outcome_query_negative_length", 0, {}, 0, -1, true, false,
     kBaseResult, 0, kNothing, {call(K::base_ioctl, {0, 0, -1})}, 0, kEarlierOutcome},
    {"outcome_query_null_out", 0, {}, 0, 4, true, true,
     kBaseResult, 0, {}, {call(K::base_ioctl, {0, 0, 4})}, 0, kEarlierOutcome},
    {"snapshot_text", 801, {}, 0, 16, true, false,
     0, 5, text("null\n"), {}, 0, kEarlierOutcome},
    {"snapshot_text_exact_fit", 801, {}, 0, 5, true, false,
     0, 5, {'n', 'u', 'l', 'l', '\n', kFill}, {}, 0, kEarlierOutcome},
    {"snapshot_text_one_short", 801, {}, 0, 4, true, false,
     -1, 5, kNothing, {}, 0, kEarlierOutcome},
    {"snapshot_text_negative_length", 801, {}, 0, -1, true, false,
     -1, 5, kNothing, {}, 0, kEarlierOutcome},
    {"snapshot_text_null_out", 801, {}, 0, 16, true, true,
     -1, 5, {}, {}, 0, kEarlierOutcome},
    {"snapshot_reference_short", 803, {}, 0, static_cast<int>(sizeof(void*)) - 1, true, false,
     -1, static_cast<int>(sizeof(void*)), kNothing, {}, 0, kEarlierOutcome},
    {"snapshot_reference_negative_length", 803, {}, 0, -4, true, false,
     -1, static_cast<int>(sizeof(void*)), kNothing, {}, 0, kEarlierOutcome},
    {"snapshot_reference_null_out", 803, {}, 0, 8, true, true,
     -1, static_cast<int>(sizeof(void*)), {}, {}, 0, kEarlierOutcome},
};
// clang-format on

class CommandTest : public DriverTest, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override {
        // The other results in the table are 0 and -1, so 77 shows that the host's base operation
        // was asked and its answer passed on.
        seam.base_ioctl_result = kBaseResult;
        device.cmd_result_ = kEarlierOutcome;
    }
};

TEST_P(CommandTest, HandlesTheCode) {
    const CommandCase& c = GetParam();
    std::array<std::uint8_t, 64> out;
    out.fill(kFill);
    int retlen = kUntouched;
    const int inlen = c.inlen == kFullLength ? static_cast<int>(c.in.size()) : c.inlen;

    ConsoleCapture console;
    const int result = device.DeviceIoControl(c.code, c.null_in ? nullptr : c.in.data(), inlen,
                                              c.null_out ? nullptr : out.data(), c.outlen, retlen);
    const std::string log = console.take();

    EXPECT_EQ(log, "Vorlan::DeviceIoControl " + std::to_string(c.code) + "\n");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(retlen, c.retlen);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.out.size()), c.out);
    const auto calls = seam.calls();
    // Stops the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, c.calls[i].kind) << i;
        EXPECT_EQ(calls[i].numbers, c.calls[i].numbers) << to_string(calls[i].kind);
    }
    EXPECT_EQ(device.request_tag_, c.tag);
    EXPECT_EQ(device.cmd_result_, c.outcome);
}

// The case names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, CommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.name); });

class CommandPathTest : public DriverTest {
protected:
    // Asks through query code 0 as a client would, instead of reading cmd_result_. The initial 0
    // is none of the outcomes expected here (-1, 1 and 3), so a query that wrote nothing would be
    // noticed.
    int outcome() {
        int value = 0;
        int retlen = 0;
        device.DeviceIoControl(0, nullptr, 0, &value, sizeof value, retlen);
        return value;
    }

    ConsoleCapture console;
};

TEST_F(CommandPathTest, WriteIsConfirmedByItsEcho) {
    EXPECT_EQ(outcome(), -1) << "nothing written yet";
    const auto in = words({40, 1234});
    int retlen = 0;
    ASSERT_EQ(device.DeviceIoControl(206, in.data(), 4, nullptr, 0, retlen), 0);
    // The written value is kept for comparison with the answer; sending it confirms nothing yet.
    EXPECT_EQ(device.cmd_expect_, 1234);
    EXPECT_EQ(outcome(), -1) << "pending until the answer";

    const std::uint16_t echo[] = {1234};
    EXPECT_EQ(deliver_registers(device, echo, 1), 0);
    EXPECT_EQ(outcome(), 1);
    EXPECT_EQ(outcome(), 1) << "reading the outcome does not change it";

    // A second write replaces the confirmed outcome. It sends three values but the answer carries
    // 2, so the outcome becomes 3 and not 1.
    const auto many = words({7, 1, 2, 3});
    ASSERT_EQ(device.DeviceIoControl(210, many.data(), 8, nullptr, 0, retlen), 0);
    const std::uint16_t short_count[] = {16, 2};
    deliver_registers(device, short_count, 2);
    EXPECT_EQ(outcome(), 3);
}

TEST_F(CommandPathTest, AnswerAfterTheNextRoundStartedIsNoConfirmation) {
    const auto in = words({40, 1234});
    int retlen = 0;
    device.DeviceIoControl(206, in.data(), 4, nullptr, 0, retlen);
    // Starts a round between the write and the next delivery, so the bits that arrive are not
    // taken as the write's answer and the outcome stays pending.
    device.RefreshStatus();
    const std::uint8_t bits[8] = {};
    deliver_bits(device, bits, 8);
    EXPECT_EQ(outcome(), -1);
}

TEST_F(CommandPathTest, ReferenceIsTheDocumentsAddressAndNothingMore) {
#ifdef VORLAN_TARGET_EMULATED
    static_assert(sizeof(void*) == 4, "the gateway's pointers are 4 bytes");
#endif
    std::array<std::uint8_t, 16> out;
    out.fill(kFill);
    int retlen = 0;
    EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, out.data(), out.size(), retlen), 0);
    EXPECT_EQ(retlen, static_cast<int>(sizeof(void*)));
    Json::Value* document = nullptr;
    // Copied bytewise because the array need not be aligned for a pointer. The result is the
    // address of the device's own document, not of a copy, so it may be used only while the device
    // exists.
    std::memcpy(&document, out.data(), sizeof document);
    EXPECT_EQ(document, &device.json_);
    for (std::size_t i = sizeof(void*); i < out.size(); ++i) EXPECT_EQ(out[i], kFill) << i;
}

// Small gateways give host threads little stack; a command's parse must fit.
TEST(CommandStack, NestedCommandsParseOnASmallThreadStack) {
    // Belongs to the starting thread's stack, so the join must come before result is read and
    // before the job goes out of scope.
    struct Job {
        std::string text;
        int result = 0;
    };
    // Captures nothing, so it converts to the plain function pointer that pthread_create takes;
    // its data comes in through arg.
    auto run = [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        VorlanProbe device;
        int retlen = 0;
        job->result = device.DeviceIoControl(
            310, job->text.data(), static_cast<int>(job->text.size()), nullptr, 0, retlen);
        return nullptr;
    };
    const ConsoleCapture console;
    // 64 levels are still accepted and 65 are refused. At 100000 the text has 600001 characters,
    // and refusing it must not use stack in proportion to its depth. The accepted text gives 0
    // here because 77 is set only on the seam of CommandTest.
    for (const auto& [depth, result] : {std::pair<int, int>{64, 0}, {65, -1}, {100000, -1}}) {
        Job job{nested_objects(depth)};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Has to be set before the thread is created. std::thread has no way to choose a stack
        // size, hence the direct use of pthread.
        pthread_attr_setstacksize(&attr, 128 * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(job.result, result) << "depth " << depth;
    }
}

}  // namespace
