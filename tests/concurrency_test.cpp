#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeController.h"
#include "tests/support/JsonText.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "tests/support/WaitUntil.h"
#include "vorlan/command_codes.h"
#include "vorlan/signal_names.h"

namespace {

// Rounds polled by each test: a fixed amount of work, whatever the machine.
// Round k serves every register as k, so k must stay a word that never wraps.
constexpr int kQueryRounds = 4000;
constexpr int kSnapshotRounds = 600;  // each completed one is serialised anew
static_assert(kQueryRounds + 2 < 0xFFFF && kSnapshotRounds + 2 < 0xFFFF,
              "round values are register words");

// Completed rounds between two waits for the clients: often enough that every
// client overlaps the whole run, seldom enough that a machine with fewer
// cores than threads does not spend the run switching between them.
constexpr int kQueryRoundsPerWait = 100;
constexpr int kSnapshotRoundsPerWait = 10;

// Round k serves every register as k. Odd rounds are broken off after the
// register blocks were copied, so an odd value seen by a reader comes from a
// record that a round was half-way through writing.
ControllerMap map_of_round(int k) {
    ControllerMap map;
    map.coils.fill(static_cast<std::uint8_t>(k % 2));
    map.registers.fill(static_cast<std::uint16_t>(k));
    return map;
}

// What each client thread has done. Every so many completed rounds the
// poller waits until each client has finished another call, so that every
// client overlaps the rounds however the threads are scheduled.
class Progress {
public:
    explicit Progress(std::size_t clients) : done_(clients), seen_(clients, 0) {}

    void tick(std::size_t client) { done_[client].fetch_add(1); }

    // False if a client made no progress at all for a long time: it hangs.
    bool wait_for_every_client() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (std::size_t i = 0; i < done_.size(); ++i) {
            if (!wait_until([&] { return done_[i].load() != seen_[i]; }, give_up,
                            std::chrono::milliseconds(0)))
                return false;
            seen_[i] = done_[i].load();
        }
        return true;
    }

private:
    std::vector<std::atomic<long>> done_;
    std::vector<long> seen_;
};

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam.record_reports = false;
        AttachHostSeam(device, &seam);
        // Fixed clocks: every round is fresh, so every query after the first
        // round is served.
        device.clock_ = FakeClock::clock();
    }

    // Polls `rounds` rounds on this thread: even ones complete, odd ones
    // break off after step 25; every `per_wait` completed rounds it waits
    // for the clients. Returns the number of completed rounds.
    int poll(int rounds, int per_wait, Progress& progress) {
        int completed = 0;
        for (int k = 2; k < rounds + 2; ++k) {
            if (k % 2) {
                device.RefreshStatus();
                answer_reads(device, seam, map_of_round(k), 15);
                seam.take_pending_read();
            } else {
                const auto results = run_round(device, seam, map_of_round(k));
                if (!results.empty() && results.back() == 0) {
                    completed_rounds = ++completed;
                    if (completed % per_wait == 0 && !progress.wait_for_every_client()) {
                        ADD_FAILURE() << "a client thread stopped making progress";
                        break;
                    }
                }
            }
            seam.clear();
        }
        done = true;
        return completed;
    }

    const ConsoleCapture quiet{ConsoleCapture::discard};
    VorlanProbe device;
    RecordingSeam seam;
    std::atomic<bool> done{false};
    std::atomic<int> completed_rounds{0};
};

TEST_F(ConcurrencyTest, QueriesSeeOnlyCompletedRounds) {
    constexpr std::size_t kReaders = 4;
    Progress progress(kReaders);
    std::vector<std::thread> readers;
    std::atomic<long> served{0};
    std::atomic<long> torn{0};
    for (std::size_t t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            float last = 0;
            while (!done) {
                try {
                    const float volts = device.Get_Value(0, signal_name::gen_ua);
                    const float battery = device.Get_Value(0, signal_name::battery_voltage);
                    if (static_cast<long>(volts) % 2 != 0 || volts < last) ++torn;
                    if (battery * 10 < volts - 0.5f) ++torn;  // battery read after: not older
                    last = volts;
                    ++served;
                } catch (const std::out_of_range&) {
                }
                progress.tick(t);
            }
        });
    }
    const int completed = poll(kQueryRounds, kQueryRoundsPerWait, progress);
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(completed, kQueryRounds / 2);
    // Each reader finished a call after every wait; only the calls counted by
    // the first two waits may have begun before the first round ended.
    EXPECT_GE(served, static_cast<long>(kReaders) * (completed / kQueryRoundsPerWait - 2));
    EXPECT_EQ(torn, 0);
}

TEST_F(ConcurrencyTest, SnapshotsHoldOneRoundEachUnderLoad) {
    constexpr std::size_t kTextClients = 3;
    constexpr int kWrites = 20;
    // Clients 0-2 take the text, 3 the reference and the outcome, 4 values.
    Progress progress(kTextClients + 2);
    std::atomic<long> checked{0};
    std::atomic<long> inconsistent{0};
    std::vector<std::thread> clients;
    for (std::size_t t = 0; t < kTextClients; ++t) {
        clients.emplace_back([&, t] {
            std::vector<char> out(64 * 1024);
            for (; !done; progress.tick(t)) {
                int retlen = 0;
                if (device.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                           static_cast<int>(out.size()), retlen) != 0) {
                    ++inconsistent;
                    continue;
                }
                const std::string text(out.data(), static_cast<std::size_t>(retlen));
                if (text == "null\n") continue;
                Json::Value doc;
                std::string errors;
                if (!read_json(text, doc, errors) || doc.size() != 81) {
                    ++inconsistent;
                    continue;
                }
                const double k = doc[signal_name::mains_ua].asDouble();
                const int joined = (static_cast<int>(k) << 16) | static_cast<int>(k);
                if (static_cast<long>(k) % 2 != 0 || doc[signal_name::key_state].asDouble() != k ||
                    doc[signal_name::energy].asInt() != joined ||
                    doc[signal_name::run_seconds].asDouble() != k)
                    ++inconsistent;
                ++checked;
            }
        });
    }
    clients.emplace_back([&] {
        for (; !done; progress.tick(kTextClients)) {
            Json::Value* document = nullptr;
            int retlen = 0;
            if (device.DeviceIoControl(kSnapshotReference, nullptr, 0, &document, sizeof document,
                                       retlen) != 0 ||
                document == nullptr)
                ++inconsistent;
            int outcome = 0;
            device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, retlen);
            if (outcome != -1 && outcome != 1 && outcome != 3) ++inconsistent;
        }
    });
    clients.emplace_back([&] {
        for (; !done; progress.tick(kTextClients + 1)) {
            try {
                if (static_cast<long>(device.Get_Value(0, signal_name::gen_uca)) % 2 != 0)
                    ++inconsistent;
            } catch (const std::out_of_range&) {
            }
        }
    });
    // A few writes spread over the run: each abandons the round in flight.
    std::atomic<int> writes{0};
    std::thread writer([&] {
        const std::uint16_t in[] = {40, 1234};
        for (int i = 1; i <= kWrites && !done; ++i) {
            while (!done && completed_rounds < i * kSnapshotRounds / 2 / (kWrites + 1))
                std::this_thread::yield();
            int retlen = 0;
            device.DeviceIoControl(kWriteRegister, in, sizeof in, nullptr, 0, retlen);
            ++writes;
        }
    });
    const int completed = poll(kSnapshotRounds, kSnapshotRoundsPerWait, progress);
    writer.join();
    for (auto& client : clients) client.join();

    // A write breaks at most the one round it lands in.
    EXPECT_LE(completed, kSnapshotRounds / 2);
    EXPECT_GE(completed, kSnapshotRounds / 2 - writes);
    EXPECT_GE(checked, static_cast<long>(kTextClients) * (completed / kSnapshotRoundsPerWait - 2))
        << "every text client took a snapshot after every wait";
    EXPECT_EQ(inconsistent, 0);
}

}  // namespace
