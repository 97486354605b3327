// Several drivers on one line, each made as the host makes them and each at
// its own slave address, polled in turns by one loop over a line that
// answers in-process for every slave: one dead from the start, one that dies
// in the middle of a round and comes back, while other threads query every
// driver. The driver is compiled in, so the test sees each record.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/DocumentedMap.h"
#include "tests/support/FakeController.h"
#include "tests/support/VorlanProbe.h"
#include "tools/host/run/RegisterWriter.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/line/LineBus.h"
#include "tools/line/LineTransport.h"
#include "vorlan/command_codes.h"
#include "vorlan/poll_plan.h"
#include "vorlan/signal_names.h"

using line::BusLine;
using line::LineAnswer;
using line::LineBus;
using line::LineFault;
using line::LineRequest;
using line::LineTransport;
using line::RoundEnd;
using line::RoundReport;

namespace {

constexpr int kDeadFromStart = 4;
constexpr int kDying = 7;
constexpr int kSlaves[] = {1, 2, kDeadFromStart, kDying};
// The dying one answers three whole rounds and five requests of its fourth.
constexpr int kDyingAnswers = 3 * kPollSteps + 5;
// Completed rounds of each answering controller, at the least.
constexpr int kRoundsEach = 20;
constexpr int kLostAfterRounds = 2;

// Every register of slave s holds 0x1000 * s + 0xAB, and its coils are set
// at the multiples of s: a byte of another slave's answer in a record, or a
// value read from another driver, shows at once.
std::uint16_t word_of(int slave) { return static_cast<std::uint16_t>(0x1000 * slave + 0xAB); }

ControllerMap map_of(int slave) {
    ControllerMap map;
    for (std::size_t i = 0; i < map.coils.size(); ++i)
        map.coils[i] = static_cast<std::uint8_t>(i % static_cast<std::size_t>(slave) == 0);
    map.registers.fill(word_of(slave));
    return map;
}

// The battery voltage as the driver presents it: the word in tenths, in
// single precision.
float battery_of(int slave) { return static_cast<float>(word_of(slave)) / 10.0f; }

// The line: answers each slave from its map, or, for one that is dead,
// times out at once. It counts what it carries and notes any exchange begun
// while another was under way.
class FakeLine : public BusLine {
public:
    FakeLine() {
        for (int slave : kSlaves) slaves_[slave].map = map_of(slave);
    }

    LineAnswer exchange(const LineRequest& request) override {
        if (busy_.exchange(true)) overlapped_ = true;
        LineAnswer answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            carried_.push_back(request.slave);
            Slave& slave = slaves_.at(request.slave);
            const bool answers = slave.answers_left != 0;
            if (slave.answers_left > 0) --slave.answers_left;
            const auto from = static_cast<std::size_t>(request.address);
            const auto count = static_cast<std::size_t>(request.count);
            times_.push_back({std::chrono::steady_clock::now(), {}});
            if (!answers)
                answer.fault = LineFault::timeout;
            else if (request.kind == LineRequest::Kind::write_register)
                answer.registers = {request.values.at(0)};
            else if (request.kind == LineRequest::Kind::write_registers)
                answer.registers = {16, static_cast<std::uint16_t>(request.count)};
            else if (request.kind == LineRequest::Kind::read_bits)
                answer.bits.assign(slave.map.coils.begin() + from,
                                   slave.map.coils.begin() + from + count);
            else
                answer.registers.assign(slave.map.registers.begin() + from,
                                        slave.map.registers.begin() + from + count);
            times_.back().second = std::chrono::steady_clock::now();
        }
        busy_ = false;
        return answer;
    }
    bool reopen(std::string&) override { return true; }
    const std::string& device() const override { return device_; }
    void settle() override {}
    void set_stop_flag(const std::atomic<bool>*) override {}

    // Answers `answers` more requests (-1: every one), then none.
    void answer(int slave, int answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        slaves_.at(slave).answers_left = answers;
    }
    // The slave of every request carried, in order.
    std::vector<int> carried() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return carried_;
    }
    bool overlapped() const { return overlapped_; }
    // When each exchange began and ended.
    using Span =
        std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>;
    std::vector<Span> times() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    struct Slave {
        ControllerMap map;
        int answers_left = -1;
    };

    mutable std::mutex mutex_;
    std::map<int, Slave> slaves_;
    std::vector<int> carried_;
    std::vector<Span> times_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> overlapped_{false};
    const std::string device_ = "fake";
};

struct Station {
    explicit Station(LineBus& bus, int address) : slave(address), transport(bus, address, nullptr) {
        transport.attach(device);
        device.Init(std::weak_ptr<QarnController>(), static_cast<unsigned>(address),
                    Json::Value(Json::objectValue));
    }

    int slave;
    VorlanProbe device;
    LineTransport transport;
    std::atomic<long> fresh_reads{0};  // queries answered with its own values
};

// Queries every driver, by value and by snapshot, until told to stop; any
// value that is neither its own slave's nor, before its first round, none
// is a record mixed up with another.
void query(std::vector<std::unique_ptr<Station>>& stations, const std::atomic<bool>& stop) {
    std::vector<char> text(16384);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (!stop) {
        for (auto& station : stations) {
            try {
                const float value = station->device.Get_Value(0, signal_name::battery_voltage);
                EXPECT_EQ(value, battery_of(station->slave)) << "slave " << station->slave;
                ++station->fresh_reads;
            } catch (const std::out_of_range&) {
                // Before its first round (or ever, for the dead one).
            }
            int retlen = 0;
            const int rc = station->transport.control(kSnapshotText, nullptr, 0, text.data(),
                                                      static_cast<int>(text.size()), retlen);
            ASSERT_EQ(rc, 0);
            Json::Value snapshot;
            std::string error;
            ASSERT_TRUE(reader->parse(text.data(), text.data() + retlen, &snapshot, &error))
                << error;
            const double shown = snapshot[signal_name::battery_voltage].asDouble();
            if (shown != 0.0) {
                EXPECT_EQ(shown, double{battery_of(station->slave)}) << "slave " << station->slave;
            }
        }
    }
}

TEST(LineBus, EachDriverGetsOnlyItsSlavesAnswersAndADeadOneHoldsUpNoOther) {
    // The drivers' console lines, a few for every query.
    const ConsoleCapture quiet(ConsoleCapture::discard);
    LineBus bus(nullptr);
    std::vector<std::unique_ptr<Station>> stations;
    for (int slave : kSlaves) stations.push_back(std::make_unique<Station>(bus, slave));
    auto owned = std::make_unique<FakeLine>();
    FakeLine& line = *owned;
    line.answer(kDeadFromStart, 0);
    line.answer(kDying, kDyingAnswers);

    LineBus::Options options;
    options.interval = std::chrono::milliseconds(2);
    options.lost_after = std::chrono::milliseconds(0);  // the rounds alone decide
    options.lost_after_rounds = kLostAfterRounds;
    bus.start(std::move(owned), options);

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) readers.emplace_back([&] { query(stations, stop); });

    std::map<int, std::vector<RoundReport>> rounds;
    bool revived = false;
    const auto completed = [&](int slave) {
        int n = 0;
        for (const RoundReport& r : rounds[slave]) n += r.completed() ? 1 : 0;
        return n;
    };
    const auto done = [&] {
        const auto& back = rounds[kDying];
        return completed(1) >= kRoundsEach && completed(2) >= kRoundsEach &&
               stations[0]->fresh_reads > 50 && stations[1]->fresh_reads > 50 &&
               bus.probes(2) >= 2 && !back.empty() && back.back().completed() && revived;
    };
    while (!done()) {
        const auto report = bus.next_round(kHangGuard);
        ASSERT_TRUE(report) << "no round ended within " << kHangGuard.count() << " s";
        rounds[report->slave].push_back(*report);
        // Its first probe failed: it answers from now on, and the next probe
        // brings it back.
        if (report->slave == kDying && report->probe && !report->completed() && !revived) {
            line.answer(kDying, -1);
            revived = true;
        }
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    bus.stop();

    EXPECT_FALSE(line.overlapped()) << "two exchanges at once on the line";
    for (int slave : {1, 2}) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        for (const RoundReport& r : rounds[slave]) {
            EXPECT_TRUE(r.completed()) << "round " << r.number << ": " << round_cause(r);
            EXPECT_EQ(r.requests, kPollSteps);
            EXPECT_FALSE(r.lost);
        }
    }

    // Dead from the start: lost after its second round, each round one
    // timeout long, then only probed.
    const auto& dead = rounds[kDeadFromStart];
    ASSERT_GE(dead.size(), static_cast<std::size_t>(kLostAfterRounds + 2));
    for (std::size_t i = 0; i < dead.size(); ++i) {
        SCOPED_TRACE("slave " + std::to_string(kDeadFromStart) + " round " + std::to_string(i + 1));
        EXPECT_EQ(dead[i].end, RoundEnd::timeout);
        EXPECT_EQ(dead[i].requests, 1) << "a timeout ends the round at once";
        EXPECT_EQ(dead[i].lost, i + 1 >= kLostAfterRounds);
        EXPECT_EQ(dead[i].probe, i >= kLostAfterRounds);
    }

    // Dying in its fourth round: that round stops at its sixth request, two
    // silent rounds make it lost, one failed probe, and the next brings it back.
    const auto& dying = rounds[kDying];
    ASSERT_GE(dying.size(), 8u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(dying[i].completed()) << "round " << i + 1;
    }
    EXPECT_EQ(dying[3].end, RoundEnd::timeout);
    EXPECT_EQ(dying[3].requests, 6);
    EXPECT_FALSE(dying[3].lost) << "it answered in that round";
    EXPECT_FALSE(dying[4].lost);
    EXPECT_TRUE(dying[5].lost);
    EXPECT_TRUE(dying[6].probe);
    EXPECT_FALSE(dying[6].completed());
    EXPECT_TRUE(dying[7].probe);
    EXPECT_TRUE(dying[7].completed()) << round_cause(dying[7]);
    EXPECT_FALSE(dying[7].lost);
    EXPECT_FALSE(dying.back().lost);

    // While lost, a controller costs the others one request a probe: between
    // two of its requests on the line, another controller has a round.
    const std::vector<int> carried = line.carried();
    int dead_requests = 0;
    int others_since = 0;
    for (int slave : carried) {
        if (slave != kDeadFromStart) {
            ++others_since;
            continue;
        }
        if (++dead_requests > kLostAfterRounds) {
            EXPECT_GE(others_since, kPollSteps) << "probe " << dead_requests - kLostAfterRounds;
        }
        others_since = 0;
    }

    // Each record holds its own slave's values and nothing of another's.
    for (const auto& station : stations) {
        SCOPED_TRACE("slave " + std::to_string(station->slave));
        RecordBytes record{};
        std::memcpy(record.data(), &station->device.data_, record.size());
        RecordBytes expected{};
        if (station->slave != kDeadFromStart) {
            const ControllerMap map = map_of(station->slave);
            expected = documented_map::record_of(map.coils, map.registers);
        }
        for (std::size_t at = documented_map::kFirstCoilByte; at < documented_map::kPolledEnd; ++at)
            EXPECT_EQ(record[at], expected[at]) << "record byte " << at;
    }
}

TEST(LineBus, AWriteToOneControllerLeavesTheOthersRoundsWhole) {
    const ConsoleCapture quiet(ConsoleCapture::discard);
    LineBus bus(nullptr);
    Station one(bus, 1), two(bus, 2);
    auto owned = std::make_unique<FakeLine>();
    FakeLine& line = *owned;
    LineBus::Options options;
    options.interval = std::chrono::microseconds(0);
    bus.start(std::move(owned), options);

    constexpr int kWrites = 20;
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            const WriteReport report = write_through_driver(
                two.transport, {40, {static_cast<std::uint16_t>(1000 + i)}}, kHangGuard);
            EXPECT_EQ(report.outcome, WriteOutcome::confirmed) << "write " << i + 1;
        }
    });
    writer.join();
    // Rounds of both after the writes, so that the last write met rounds too.
    std::map<int, std::vector<RoundReport>> rounds;
    while (rounds[1].size() < 5 || rounds[2].size() < 5) {
        const auto report = bus.next_round(kHangGuard);
        ASSERT_TRUE(report);
        rounds[report->slave].push_back(*report);
    }
    bus.stop();
    for (const RoundReport& r : rounds[1]) {
        EXPECT_TRUE(r.completed()) << "round " << r.number << ": " << round_cause(r);
    }
    int writes = 0;
    for (int slave : line.carried()) writes += slave == 2 ? 1 : 0;
    EXPECT_GE(writes, kWrites);
    EXPECT_FALSE(line.overlapped());
}

// A lost read asked again costs the others its retries' timeouts only until
// its controller counts as lost: a probe is asked once.
TEST(LineBus, RetriesAskAgainUntilAControllerIsLostAndNeverInItsProbes) {
    const ConsoleCapture quiet(ConsoleCapture::discard);
    LineBus bus(nullptr);
    Station one(bus, 1), dead(bus, kDeadFromStart);
    auto owned = std::make_unique<FakeLine>();
    FakeLine& line = *owned;
    line.answer(kDeadFromStart, 0);
    LineBus::Options options;
    options.interval = std::chrono::milliseconds(2);
    options.lost_after = std::chrono::milliseconds(0);  // the rounds alone decide
    options.lost_after_rounds = kLostAfterRounds;
    options.retries = 2;
    bus.start(std::move(owned), options);
    std::map<int, std::vector<RoundReport>> rounds;
    while (rounds[kDeadFromStart].size() < kLostAfterRounds + 2u || rounds[1].size() < 5) {
        const auto report = bus.next_round(kHangGuard);
        ASSERT_TRUE(report) << "no round ended within " << kHangGuard.count() << " s";
        rounds[report->slave].push_back(*report);
    }
    bus.stop();
    for (const RoundReport& r : rounds[1]) {
        EXPECT_TRUE(r.completed()) << "round " << r.number << ": " << round_cause(r);
        EXPECT_EQ(r.requests, kPollSteps) << "round " << r.number;
    }
    const auto& lost = rounds[kDeadFromStart];
    for (std::size_t i = 0; i < lost.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        EXPECT_EQ(lost[i].end, RoundEnd::timeout);
        EXPECT_EQ(lost[i].probe, i >= kLostAfterRounds);
        EXPECT_EQ(lost[i].requests, lost[i].probe ? 1 : 1 + options.retries);
    }
    EXPECT_FALSE(line.overlapped());
}

TEST(LineBus, TheGapIsKeptBetweenAnyTwoExchanges) {
    const ConsoleCapture quiet(ConsoleCapture::discard);
    LineBus bus(nullptr);
    Station one(bus, 1), two(bus, 2);
    auto owned = std::make_unique<FakeLine>();
    FakeLine& line = *owned;
    LineBus::Options options;
    options.interval = std::chrono::microseconds(0);
    options.max_rounds = 1;
    options.gap = std::chrono::milliseconds(15);
    bus.start(std::move(owned), options);
    for (int i = 0; i < 2; ++i) {
        const auto report = bus.next_round(kHangGuard);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->completed()) << round_cause(*report);
    }
    bus.stop();
    const auto times = line.times();
    ASSERT_EQ(times.size(), 2u * kPollSteps);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i].first - times[i - 1].second, options.gap) << "exchange " << i + 1;
    }
}

}  // namespace
