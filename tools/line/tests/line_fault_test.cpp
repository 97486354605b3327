// Faults on the line at one step of a round: the driver compiled in, so the
// test sees the record the round leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "tests/support/VorlanProbe.h"
#include "tools/host/tests/BenchFixture.h"

using line::LineTransport;
using line::RoundEnd;
using line::RoundReport;

namespace {

struct FaultCase {
    const char* name;
    const char* option;  // the simulator's fault switch
    int step;            // 1-based request of the round that gets the fault
    std::vector<std::string> extra;
    RoundEnd end;        // how the host must say the round ended
    int exception_code;  // the simulator's default for --exception
    // Rounds after it that break at their first request: a late answer comes
    // right before the answer to the next request, whose round it breaks.
    int spoiled = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Requests 1-22 are a clean first round; the fault hits round 2. After a
// timeout libmodbus waits out the line for one more timeout and flushes it:
// a late answer comes in the middle of that wait, half a timeout from either
// end.
// One case a line.
// clang-format off
const FaultCase kFaultCases[] = {
    {"dropped_answer_at_the_first_read", "--drop", 1, {}, RoundEnd::timeout, 0},
    {"bad_crc_on_a_coil_read", "--bad-crc", 9, {}, RoundEnd::bad_crc, 0},
    {"exception_on_a_register_read", "--exception", 15, {}, RoundEnd::exception, 4},
    {"late_answer_to_the_last_read", "--slow", kPollSteps,
     {"--slow-ms", std::to_string((kTestTimeout * 3 / 2).count())}, RoundEnd::timeout, 0},
    {"duplicate_answer_to_a_coil_read", "--duplicate", 9, {}, RoundEnd::bad_frame, 0},
    {"duplicate_answer_to_the_last_read", "--duplicate", kPollSteps, {}, RoundEnd::bad_frame, 0},
    {"answer_held_until_the_next_request", "--late", 15, {}, RoundEnd::timeout, 0, 1},
};
// clang-format on

// The driver, with the host's Modbus error hook counted on its way through.
struct CountingProbe : VorlanProbe {
    int on_error() override {
        ++errors;
        return VorlanProbe::on_error();
    }
    std::atomic<int> errors{0};
};

class LineFault : public ::testing::TestWithParam<FaultCase> {
protected:
    RecordBytes record() const {
        RecordBytes bytes{};
        std::memcpy(bytes.data(), &device_.data_, bytes.size());
        return bytes;
    }

    CountingProbe device_;
    std::optional<Simulator> sim_;
    LineTransport transport_{nullptr};
    std::atomic<int> saved_{0};
};

TEST_P(LineFault, RoundStopsKeepsItsBlocksAndTheNextRoundCompletes) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args{c.option, std::to_string(kPollSteps + c.step),
                                  // Rounds 100 s apart in the scenario's script
                                  // serve different values.
                                  "--step-seconds", "100"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    sim_.emplace(args);
    ASSERT_FALSE(sim_->pty().empty());

    transport_.attach(device_);
    transport_.set_history([this](int, const unsigned char*, unsigned) { ++saved_; });
    device_.Init(std::weak_ptr<QarnController>(), 1, Json::Value(Json::objectValue));

    transport_.start(open_line(sim_->pty()), {std::chrono::microseconds(0), 2});
    const RoundReport clean = next_round(transport_);
    const RoundReport faulty = next_round(transport_);

    ASSERT_TRUE(clean.completed()) << round_cause(clean);
    EXPECT_FALSE(faulty.completed());
    EXPECT_EQ(faulty.end, c.end) << round_cause(faulty);
    // The number the simulator was given for the fault.
    EXPECT_EQ(faulty.request_number, static_cast<std::uint64_t>(kPollSteps + c.step))
        << round_cause(faulty);
    EXPECT_EQ(faulty.exception_code, c.exception_code) << round_cause(faulty);
    EXPECT_EQ(faulty.requests, c.step);
    EXPECT_EQ(faulty.errors, 1);
    EXPECT_EQ(device_.errors, 1) << "the host's error hook (\"SPModbus get error\") runs once";
    EXPECT_EQ(saved_, 1);

    // Blocks answered in round 2 hold its values, the rest still round 1's.
    auto served = sim_->served();
    ASSERT_EQ(served.size(), 2u);
    const RecordBytes first = expected_record(served[0].image);
    const RecordBytes second = expected_record(served[1].image);
    ASSERT_NE(first, second);
    const RecordBytes kept = record();
    for (int step = 0; step < kPollSteps; ++step) {
        SCOPED_TRACE("poll step " + std::to_string(kFirstPollTag + step));
        EXPECT_EQ(block(kept, step), block(step < c.step - 1 ? second : first, step));
    }

    for (int spoiled = 0; spoiled < c.spoiled; ++spoiled) {
        transport_.extend_rounds(1);
        const RoundReport broken = next_round(transport_);
        EXPECT_EQ(broken.end, RoundEnd::bad_frame) << round_cause(broken);
        // At the round's first request.
        EXPECT_EQ(broken.requests, 1) << round_cause(broken);
        EXPECT_EQ(block(record(), 0), block(second, 0)) << "a stale answer reached the record";
    }

    transport_.extend_rounds(1);
    const RoundReport recovered = next_round(transport_);
    EXPECT_TRUE(recovered.completed()) << round_cause(recovered);
    EXPECT_EQ(recovered.requests, kPollSteps);
    EXPECT_EQ(saved_, 2);
    served = sim_->served();
    ASSERT_EQ(served.size(), 3u + static_cast<std::size_t>(c.spoiled));
    const RecordBytes third = expected_record(served.back().image);
    const RecordBytes now = record();
    EXPECT_TRUE(std::equal(third.begin() + 4, third.begin() + 124, now.begin() + 4));
    transport_.stop();
}

INSTANTIATE_TEST_SUITE_P(Line, LineFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// With retries, a read whose answer was lost or garbled goes out again and
// its round completes; the controller's own exception is not asked again,
// and a read lost on every try still breaks its round.
TEST(LineRetries, ALostAnswerIsAskedAgainAndTheRoundCompletes) {
    const struct {
        const char* name;
        std::vector<std::string> faults;  // round 2's requests from 23
        int retries;
        bool completes;
        int requests, errors;
    } cases[] = {
        {"lost, once asked again", {"--drop", "25"}, 1, true, kPollSteps + 1, 1},
        {"bad CRC, once asked again", {"--bad-crc", "40"}, 1, true, kPollSteps + 1, 1},
        {"lost twice, twice asked again", {"--drop", "25,26"}, 2, true, kPollSteps + 2, 2},
        {"lost on every try", {"--drop", "25,26"}, 1, false, 4, 2},
        {"an exception is an answer", {"--exception", "25"}, 1, false, 3, 1},
        {"no retries", {"--drop", "25"}, 0, false, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim(c.faults);
        ASSERT_FALSE(sim.pty().empty());
        VorlanProbe device;
        LineTransport transport(nullptr);
        transport.attach(device);
        device.Init(std::weak_ptr<QarnController>(), 1, Json::Value(Json::objectValue));
        LineTransport::Options options;
        options.interval = std::chrono::microseconds(0);
        options.max_rounds = 2;
        options.retries = c.retries;
        transport.start(open_line(sim.pty()), options);
        ASSERT_TRUE(next_round(transport).completed());
        const RoundReport second = next_round(transport);
        EXPECT_EQ(second.completed(), c.completes) << round_cause(second);
        EXPECT_EQ(second.requests, c.requests) << round_cause(second);
        EXPECT_EQ(second.errors, c.errors) << round_cause(second);
        transport.stop();
    }
}

}  // namespace
