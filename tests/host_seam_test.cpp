// The stand-in keeps each device's seam beside the device, since the host's
// layout has no room for it, and remembers each thread's last look-up: every
// call must still reach the seam of its own device, as it is now.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

namespace {

std::size_t refreshes(const RecordingSeam& seam) {
    return seam.calls_of(HostCallKind::refresh_status).size();
}

TEST(HostSeamTable, CallsReachTheSeamOfTheirOwnDeviceAsItIsNow) {
    RecordingSeam a, b, c;
    VorlanProbe first, second;
    AttachHostSeam(first, &a);
    AttachHostSeam(second, &b);
    for (int i = 0; i < 3; ++i) {
        first.RefreshStatus();
        second.RefreshStatus();
    }
    first.RefreshStatus();
    EXPECT_EQ(refreshes(a), 4u);
    EXPECT_EQ(refreshes(b), 3u);

    AttachHostSeam(first, &c);
    first.RefreshStatus();
    EXPECT_EQ(refreshes(a), 4u);
    EXPECT_EQ(refreshes(c), 1u);

    AttachHostSeam(first, nullptr);  // the idle seam from now on
    first.RefreshStatus();
    second.RefreshStatus();
    EXPECT_EQ(refreshes(c), 1u);
    EXPECT_EQ(refreshes(b), 4u);
}

// More devices than the table keeps slots for, each reached in turn.
TEST(HostSeamTable, ManyDevicesEachReachTheirOwnSeam) {
    constexpr std::size_t kDevices = 100;
    std::vector<RecordingSeam> seams(kDevices);
    std::vector<std::unique_ptr<VorlanProbe>> devices;
    for (std::size_t i = 0; i < kDevices; ++i) {
        devices.push_back(std::make_unique<VorlanProbe>());
        AttachHostSeam(*devices[i], &seams[i]);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& device : devices) device->RefreshStatus();
    devices.erase(devices.begin(), devices.begin() + 10);  // some slots come free
    for (const auto& device : devices) device->RefreshStatus();
    for (std::size_t i = 0; i < kDevices; ++i)
        EXPECT_EQ(refreshes(seams[i]), i < 10 ? 2u : 3u) << "device " << i;
}

TEST(HostSeamTable, ADeviceWhereOneWentHasNoSeam) {
    RecordingSeam seam;
    alignas(VorlanProbe) unsigned char storage[sizeof(VorlanProbe)];
    auto* gone = new (storage) VorlanProbe;
    AttachHostSeam(*gone, &seam);
    gone->RefreshStatus();
    gone->~VorlanProbe();

    auto* next = new (storage) VorlanProbe;  // the same address
    next->RefreshStatus();
    next->~VorlanProbe();
    EXPECT_EQ(refreshes(seam), 1u);
}

TEST(HostSeamTable, AThreadSeesTheSeamAnotherThreadPutInPlace) {
    RecordingSeam before, after;
    VorlanProbe device;
    AttachHostSeam(device, &before);
    std::promise<void> first_call, replaced;
    std::thread poller([&, go_on = replaced.get_future()] {
        device.RefreshStatus();
        first_call.set_value();
        go_on.wait();
        device.RefreshStatus();
    });
    first_call.get_future().wait();
    AttachHostSeam(device, &after);
    replaced.set_value();
    poller.join();
    EXPECT_EQ(refreshes(before), 1u);
    EXPECT_EQ(refreshes(after), 1u);
}

}  // namespace
