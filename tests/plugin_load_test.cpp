/*
 * Loads the built plug-in with dlopen, fetches its entry point by name and takes one driver
 * through a full poll round by way of the host's own base classes. The fixture opens the library
 * before each test and closes it after, so whatever comes from the library has to be destroyed
 * inside the test body. Providers make the drivers, and a recording seam stands in for the host
 * and keeps the driver's calls for the checks.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Provider.h"
#include "host/SPModbus.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FakeController.h"
#include "tests/support/JsonText.h"
#include "tests/support/RecordingSeam.h"

namespace {

using Providers = std::vector<std::shared_ptr<Provider>>;
using GetProviders = Providers (*)();

// Opens the library exactly as the gateway's host does: by path, then the
// entry point by name.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = dlopen(VORLAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW binds functions at load, so a missing symbol fails here and not at some later
        // call.
        ASSERT_NE(library, nullptr) << dlerror();
        get_providers = reinterpret_cast<GetProviders>(dlsym(library, "get_providers"));
        ASSERT_NE(get_providers, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and the handle may then be null.
        if (library) dlclose(library);
    }

    void* library = nullptr;
    GetProviders get_providers = nullptr;
};

TEST_F(PluginTest, EachCallGivesANewProvider) {
    Providers first = get_providers();
    Providers second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Both vectors are still alive, so unequal addresses mean two objects and not one address used
    // twice.
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(dynamic_cast<QarnSPDeviceProvider*>(first[0].get()), nullptr);
}

TEST_F(PluginTest, DriversRunARoundThroughTheVirtualTable) {
    Providers providers = get_providers();
    auto* factory = dynamic_cast<QarnSPDeviceProvider*>(providers.at(0).get());
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<QarnSPDevice> one(factory->create());
    std::unique_ptr<QarnSPDevice> two(factory->create());
    ASSERT_NE(one.get(), two.get());
    // From here on factory may dangle; the drivers must work without it.
    providers.clear();  // drivers outlive their provider

    auto* device = dynamic_cast<SPModbus*>(one.get());
    ASSERT_NE(device, nullptr) << "the host's type information is shared with the plug-in";
    EXPECT_EQ(device->DeviceType(), "vorlan");
    EXPECT_EQ(two->DeviceType(), "vorlan");
    EXPECT_EQ(device->baud_rate_, 9600);

    RecordingSeam seam;
    AttachHostSeam(*device, &seam);
    ConsoleCapture console;
    device->Init({}, 42, Json::Value(Json::objectValue));

    ControllerMap map;
    map.coils.fill(1);
    // Each word tells its register: the value expected below for 发电UA, 0x1234 + 7 = 0x123B, is
    // that of register 7.
    for (std::size_t r = 0; r < map.registers.size(); ++r)
        map.registers[r] = static_cast<std::uint16_t>(0x1234 + r);
    const std::vector<int> results = run_round(*device, seam, map);

    std::vector<char> out(64 * 1024);
    int retlen = 0;
    const int snapshot =
        device->DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), retlen);
    void* reference = nullptr;
    int reflen = 0;
    // 803 writes an address and no text, so the buffer passed is the pointer variable itself.
    const int by_reference =
        device->DeviceIoControl(803, nullptr, 0, &reference, sizeof reference, reflen);
    const std::string log = console.take();

    std::vector<int> expected(21, 1);
    expected.push_back(0);
    EXPECT_EQ(results, expected);
    const auto sent = seam.calls_of(HostCallKind::send_sp);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].numbers, (std::vector<long>{5156, 131}));
    EXPECT_EQ(sent[0].bytes.at(0), 42) << "the record carries the device's data id";
    EXPECT_EQ(device->Get_Value(0, "发电UA"), static_cast<float>(0x1234 + 7));

    ASSERT_EQ(snapshot, 0);
    Json::Value doc;
    std::string errors;
    ASSERT_TRUE(read_json(std::string(out.data(), static_cast<std::size_t>(retlen)), doc, errors))
        << errors;
    EXPECT_EQ(doc.size(), 81u);
    EXPECT_EQ(by_reference, 0);
    EXPECT_EQ(reflen, static_cast<int>(sizeof(void*)));
    EXPECT_NE(reference, nullptr);
    EXPECT_NE(log.find("Vorlan::DeviceIoControl 801\n"), std::string::npos);

    // Locals go in reverse order, so without these resets the seam would be gone before the driver
    // that was given its address.
    one.reset();
    two.reset();
}

}  // namespace
