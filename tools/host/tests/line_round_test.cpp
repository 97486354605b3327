// The plug-in, loaded as the host loads it, polling the simulator over a pty
// with real RTU framing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/JsonExpect.h"
#include "tools/host/run/Plugin.h"
#include "tools/host/run/RegisterWriter.h"
#include "tools/host/tests/BenchFixture.h"
#include "vorlan/command_codes.h"
#include "vorlan/query_names.h"
#include "vorlan/signal_names.h"

using line::LineTransport;
using line::RoundEnd;
using line::RoundReport;

namespace {

constexpr unsigned kDeviceId = 0x01020304;

class LineRound : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        plugin_ = Plugin::load(VORLAN_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin_) << error;
        device_ = make_driver();
        ASSERT_TRUE(device_);
        transport_.attach(*device_);
        transport_.set_history([this](int, const unsigned char* data, unsigned len) {
            std::lock_guard<std::mutex> lock(mutex_);
            history_.emplace_back(data, data + len);
        });
        device_->Init(std::weak_ptr<QarnController>(), kDeviceId, Json::Value(Json::objectValue));
    }

    void TearDown() override {
        transport_.stop();
        device_.reset();
    }

    std::unique_ptr<SPModbus> make_driver() {
        std::string error;
        auto device = plugin_->create(error);
        EXPECT_TRUE(device) << error;
        return device;
    }

    void start(const std::vector<std::string>& sim_args, LineTransport::Options options) {
        sim_.emplace(sim_args);
        ASSERT_FALSE(sim_->pty().empty());
        transport_.start(open_line(sim_->pty()), options);
    }

    std::vector<std::vector<std::uint8_t>> history() {
        std::lock_guard<std::mutex> lock(mutex_);
        return history_;
    }

    int command(int code, const std::vector<std::uint16_t>& words) {
        int retlen = 0;
        transport_.control(code, words.data(), static_cast<int>(words.size() * 2), nullptr, 0,
                           retlen);
        EXPECT_TRUE(transport_.wait_idle(kHangGuard));
        int outcome = 0;
        transport_.control(0, nullptr, 0, &outcome, sizeof outcome, retlen);
        return outcome;
    }

    static Json::Value without_time(const std::string& text) {
        Json::Value document = json_of(text);
        document.removeMember(signal_name::update_time);
        return document;
    }

    static std::string snapshot_of(SPModbus& device) {
        std::vector<char> out(16384);
        int retlen = 0;
        EXPECT_EQ(device.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                         static_cast<int>(out.size()), retlen),
                  0);
        return std::string(out.data(), static_cast<std::size_t>(retlen));
    }

    std::unique_ptr<Plugin> plugin_;
    std::optional<Simulator> sim_;  // outlives the line: declared before the transport
    LineTransport transport_{nullptr};
    std::unique_ptr<SPModbus> device_;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> history_;
};

TEST_F(LineRound, CompletedRoundHoldsTheServedMapAndTheSnapshotAgrees) {
    start({}, {std::chrono::microseconds(0), 1});
    const RoundReport report = next_round(transport_);
    EXPECT_TRUE(report.completed()) << round_cause(report);
    EXPECT_EQ(report.requests, kPollSteps);
    EXPECT_EQ(report.errors, 0);

    const auto saved = history();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].size(), sizeof(Vorlan_Data_t));
    RecordBytes record{};
    std::memcpy(record.data(), saved[0].data(), record.size());
    const auto served = sim_->served();
    ASSERT_EQ(served.size(), 1u);
    RecordBytes expected = expected_record(served[0].image);

    for (int step = 0; step < kPollSteps; ++step) {
        SCOPED_TRACE("poll step " + std::to_string(kFirstPollTag + step));
        EXPECT_EQ(block(record, step), block(expected, step));
    }
    std::uint32_t data_id = 0;
    std::memcpy(&data_id, record.data(), sizeof data_id);
    EXPECT_EQ(data_id, kDeviceId);

    // The same map handed straight to a second driver gives the same snapshot
    // and the same values.
    std::memcpy(expected.data(), &data_id, sizeof data_id);
    const auto reference = make_driver();
    ASSERT_TRUE(reference);
    reference->LoadFromCache(expected.data(), static_cast<int>(expected.size()));
    EXPECT_EQ(without_time(snapshot_of(*device_)), without_time(snapshot_of(*reference)));
    for (const QueryName& query : kQueryNames) {
        SCOPED_TRACE(query.name);
        std::uint16_t raw = 0;
        std::memcpy(&raw, expected.data() + query.offset, sizeof raw);
        const float want = query.tenths ? static_cast<float>(raw) / 10.0f : static_cast<float>(raw);
        EXPECT_EQ(device_->Get_Value(kDeviceId, std::string(query.name)), want);
    }
}

TEST_F(LineRound, WritesAreJudgedByWhatTheControllerEchoes) {
    // Requests 1-22 are the first round; the simulator lies in the echo of
    // the third and fourth write (requests 25 and 26) but stores all four.
    start({"--wrong-echo", "25,26"}, {std::chrono::microseconds(0), 1});
    ASSERT_TRUE(next_round(transport_).completed());

    struct Case {
        const char* what;
        int code;
        std::vector<std::uint16_t> words;  // address, then values
        int outcome;
    };
    const Case cases[] = {
        {"206 echoed", kWriteRegister, {40, 1234}, kOutcomeConfirmed},
        {"210 echoed", kWriteRegisters, {42, 7, 8, 9}, kOutcomeConfirmed},
        {"206 echoing another value", kWriteRegister, {44, 5}, kOutcomeNotConfirmed},
        {"210 echoing another count", kWriteRegisters, {46, 1, 2}, kOutcomeNotConfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(command(c.code, c.words), c.outcome);
    }

    // What was written is what the next round reads back.
    transport_.extend_rounds(1);
    ASSERT_TRUE(next_round(transport_).completed());
    const auto served = sim_->served();
    ASSERT_EQ(served.size(), 2u);
    const auto& registers = served[1].image.registers;
    EXPECT_EQ(registers[40], 1234);
    EXPECT_EQ(registers[42], 7);
    EXPECT_EQ(registers[43], 8);
    EXPECT_EQ(registers[44], 5);
    EXPECT_EQ(registers[46], 1);
    EXPECT_EQ(registers[47], 2);
    const auto saved = history();
    ASSERT_EQ(saved.size(), 2u);
    const RecordBytes expected = expected_record(served[1].image);
    EXPECT_TRUE(std::equal(expected.begin() + 4, expected.begin() + 124, saved[1].begin() + 4));
}

TEST_F(LineRound, CommandTakesTheLineFromARoundInFlight) {
    // Request 10 (coils 50-52) is answered late but in time. The simulator
    // logs its fault when the request comes in and only then waits, so the
    // command comes while the request is on the line, with half a timeout to
    // spare on either side; its answer must not reach the driver.
    const auto slow = kTestTimeout / 2;
    start({"--slow", "10", "--slow-ms", std::to_string(slow.count())},
          {std::chrono::microseconds(0), 1});
    ASSERT_TRUE(sim_->wait_for_fault(10));

    EXPECT_EQ(command(kWriteRegister, {40, 77}), kOutcomeConfirmed);

    const RoundReport abandoned = next_round(transport_);
    EXPECT_FALSE(abandoned.completed());
    EXPECT_EQ(abandoned.end, RoundEnd::command_took_line) << round_cause(abandoned);
    EXPECT_EQ(abandoned.requests, 11);  // ten reads, then the write
    EXPECT_EQ(abandoned.errors, 0);
    EXPECT_TRUE(history().empty());

    transport_.extend_rounds(1);
    const RoundReport next = next_round(transport_);
    EXPECT_TRUE(next.completed()) << round_cause(next);
    ASSERT_EQ(history().size(), 1u);
}

// A write's outcome is that of its own request: while rounds start back to
// back, none may take the write's place before it goes out (it would be
// answered "no answer" unsent), and a write the line cannot carry says so.
// Another thread asks for the snapshot all along, as the host does each
// round: the round loop then waits for the driver as a write comes in.
// Each round either completes or ends "a command took the line".
TEST_F(LineRound, AWriteGetsTheOutcomeOfItsOwnRequest) {
    const struct {
        const char* what;
        std::optional<std::chrono::microseconds> interval;  // none: no rounds
        bool stopped;                                       // the line stopped before the writes
        int writes;
        WriteOutcome outcome;
        const char* detail;
    } cases[] = {
        {"no rounds", std::nullopt, false, 5, WriteOutcome::confirmed, ""},
        {"rounds back to back", std::chrono::microseconds(0), false, 60, WriteOutcome::confirmed,
         ""},
        {"the line stopped", std::nullopt, true, 1, WriteOutcome::not_sent, "the line stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transport_.stop();
        start({}, {c.interval, 0});
        if (c.stopped) transport_.stop();
        std::atomic<bool> done{false};
        std::thread reader([this, &done] {
            std::vector<char> out(16384);
            while (!done) {
                int retlen = 0;
                transport_.control(kSnapshotText, nullptr, 0, out.data(),
                                   static_cast<int>(out.size()), retlen);
            }
        });
        for (int i = 0; i < c.writes; ++i) {
            const RegisterWrite write{40, {static_cast<std::uint16_t>(100 + i)}};
            const WriteReport report =
                write_through_driver(transport_, write, std::chrono::milliseconds(kHangGuard));
            EXPECT_EQ(report.describe(), (WriteReport{c.outcome, c.detail}.describe()))
                << "write " << i;
        }
        done = true;
        reader.join();
        // A round that lost the line to a write says so; none fails.
        while (const std::optional<RoundReport> report =
                   transport_.next_round(std::chrono::milliseconds(0)))
            EXPECT_TRUE(report->completed() || report->end == RoundEnd::command_took_line ||
                        (c.stopped && report->end == RoundEnd::interrupted))
                << "round " << report->number << ": " << round_cause(*report);
    }
}

}  // namespace
