#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/support/FakeController.h"
#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"
#include "vorlan/command_codes.h"
#include "vorlan/signal_names.h"

namespace {

using namespace std::chrono_literals;

// Round k serves every register as k. Odd rounds are broken off after the
// register blocks were copied, so an odd value seen by a reader comes from a
// record that a round was half-way through writing.
ControllerMap map_of_round(std::uint16_t k) {
    ControllerMap map;
    map.coils.fill(k % 2);
    map.registers.fill(k);
    return map;
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam.record_reports = false;
        AttachHostSeam(device, &seam);
        testing::internal::CaptureStdout();
    }
    void TearDown() override { testing::internal::GetCapturedStdout(); }

    // Polls on this thread for `duration`: even rounds complete, odd ones break
    // off after step 25. Returns the number of completed rounds.
    int poll_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        int completed = 0;
        for (std::uint16_t k = 2; std::chrono::steady_clock::now() < end; ++k) {
            if (k % 2) {
                device.RefreshStatus();
                answer_reads(device, seam, map_of_round(k), 15);
                seam.take_pending_read();
            } else {
                const auto results = run_round(device, seam, map_of_round(k));
                completed += !results.empty() && results.back() == 0;
            }
            seam.clear();
        }
        done = true;
        return completed;
    }

    VorlanProbe device;
    RecordingSeam seam;
    std::atomic<bool> done{false};
};

TEST_F(ConcurrencyTest, QueriesSeeOnlyCompletedRounds) {
    std::vector<std::thread> readers;
    std::atomic<long> served{0};
    std::atomic<long> torn{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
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
            }
        });
    }
    const int completed = poll_for(500ms);
    for (auto& reader : readers) reader.join();

    EXPECT_GT(completed, 10);
    EXPECT_GT(served, 100);
    EXPECT_EQ(torn, 0);
}

TEST_F(ConcurrencyTest, SnapshotsHoldOneRoundEachUnderLoad) {
    std::atomic<long> checked{0};
    std::atomic<long> inconsistent{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&] {
            std::vector<char> out(64 * 1024);
            while (!done) {
                int retlen = 0;
                if (device.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                           static_cast<int>(out.size()), retlen) != 0) {
                    ++inconsistent;
                    continue;
                }
                const std::string text(out.data(), static_cast<std::size_t>(retlen));
                if (text == "null\n") continue;
                Json::Value doc;
                Json::CharReaderBuilder builder;
                std::string errors;
                std::istringstream in(text);
                if (!Json::parseFromStream(builder, in, &doc, &errors) || doc.size() != 81) {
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
        while (!done) {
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
        while (!done) {
            try {
                if (static_cast<long>(device.Get_Value(0, signal_name::gen_uca)) % 2 != 0)
                    ++inconsistent;
            } catch (const std::out_of_range&) {
            }
        }
    });
    clients.emplace_back([&] {
        // A few writes: each abandons the round in flight.
        const std::uint16_t in[] = {40, 1234};
        for (int i = 0; i < 20 && !done; ++i) {
            int retlen = 0;
            device.DeviceIoControl(kWriteRegister, in, sizeof in, nullptr, 0, retlen);
            std::this_thread::sleep_for(10ms);
        }
    });
    const int completed = poll_for(700ms);
    for (auto& client : clients) client.join();

    EXPECT_GT(completed, 10);
    EXPECT_GT(checked, 10);
    EXPECT_EQ(inconsistent, 0);
}

}  // namespace
