// Saved records handed back by the host, through both overloads, with any
// bytes and any length up to the buffer's, then read back as a snapshot.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "vorlan/query_names.h"

namespace {

// The one length LoadFromCache must accept. Both loaders build their expectation from it, so a
// shorter or longer cache has to be refused.
constexpr std::size_t kRecordSize = sizeof(Vorlan_Data_t);
// Number of top-level members read_back requires in a snapshot once data is ready. Adding or
// dropping a member in the driver's snapshot means changing this too.
constexpr std::size_t kMembers = 81;
// A snapshot costs as much as the rest of an input together; a few per input
// keep the fuzzer fast, the last load is always read back.
constexpr int kSnapshotsPerInput = 4;

// Half the draws take the exact record size, which a random length would seldom hit. The rest run
// from empty to twice the record, so refusals are tried on both sides of it.
std::vector<unsigned char> cache_bytes(FuzzedDataProvider& input) {
    const std::size_t size = input.ConsumeBool()
                                 ? kRecordSize
                                 : input.ConsumeIntegralInRange<std::size_t>(0, 2 * kRecordSize);
    std::vector<unsigned char> bytes = input.ConsumeBytes<unsigned char>(size);
    // ConsumeBytes returns fewer bytes when the input runs out. Padding with zeros keeps the
    // chosen length, so a nearly spent input can still offer a full-sized record.
    bytes.resize(size);
    return bytes;
}

// The template restamps an accepted record; every byte before the stamp is
// the cache's own.
void check_load(const VorlanProbe& driver, bool taken, bool expect_taken,
                const unsigned char* bytes, const Vorlan_Data_t& before) {
    fuzz::check(taken == expect_taken, "cache of the record's size refused, or another taken");
    if (!taken) {
        // The whole object is compared, so a copy begun before the refusal would show as well.
        fuzz::check(std::memcmp(&driver.data_, &before, kRecordSize) == 0,
                    "refused cache changed the record");
        return;
    }
    fuzz::check(driver.data_ready_, "taken cache left the device not ready");
    // Reading this far into bytes stays in range: the first check has passed, so a taken cache
    // means the caller's buffer holds at least kRecordSize bytes.
    fuzz::check(std::memcmp(&driver.data_, bytes, offsetof(Vorlan_Data_t, update_time)) == 0,
                "taken cache is not the record");
}

void load_pointer(VorlanProbe& driver, FuzzedDataProvider& input) {
    const std::vector<unsigned char> bytes = cache_bytes(input);
    const auto buffer = fuzz::exact_buffer(bytes.size());
    // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());

    const int whole = static_cast<int>(bytes.size());
    int len = whole;
    // Draws 2 and 3 both keep the true length. A shortened length may still land on kRecordSize
    // when the buffer is larger, and that load must be taken.
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            len = input.ConsumeIntegralInRange(0, whole);
            break;
        case 1:
            len = input.ConsumeIntegralInRange(INT_MIN, -1);
            break;
        default:
            break;
    }
    // Null is passed only with a length of zero or less, so the driver is never promised bytes
    // that do not exist. A positive length skips the ConsumeBool and uses no input for it.
    const bool no_buffer = len <= 0 && input.ConsumeBool();

    const Vorlan_Data_t before = driver.data_;
    const int taken = driver.LoadFromCache(no_buffer ? nullptr : buffer.get(), len);
    // The expectation follows len, the length the driver was told, and not the size of the buffer
    // behind it.
    check_load(driver, taken == 1, !no_buffer && len == static_cast<int>(kRecordSize), buffer.get(),
               before);
    // check_load sees only whether the result was 1, so a 2 or a -1 would pass there as a refusal.
    // This check narrows the result to the two valid values.
    fuzz::check(taken == 0 || taken == 1, "LoadFromCache result");
}

void load_string(VorlanProbe& driver, FuzzedDataProvider& input) {
    const std::vector<unsigned char> bytes = cache_bytes(input);
    // Built from iterators, so zero bytes inside the record do not end the string early.
    const std::string cache(bytes.begin(), bytes.end());
    const Vorlan_Data_t before = driver.data_;
    const int taken = driver.LoadFromCache(cache);
    check_load(driver, taken == 1, cache.size() == kRecordSize,
               reinterpret_cast<const unsigned char*>(cache.data()), before);
}

void read_back(VorlanProbe& driver, FuzzedDataProvider& input, bool with_snapshot) {
    if (with_snapshot) {
        const Json::Value document = fuzz::snapshot(driver);
        // Before any data is ready the snapshot must be JSON null, not an object with empty
        // members.
        fuzz::check(driver.data_ready_ ? document.isObject() && document.size() == kMembers
                                       : document.isNull(),
                    "snapshot members");
    }
    fuzz::query(driver, std::string(input.PickValueInArray(kQueryNames).name));
}

struct Input {
    VorlanProbe driver;
    int snapshots = 0;
};

using Action = void (*)(Input&, FuzzedDataProvider&);

constexpr Action kActions[] = {
    [](Input& in, FuzzedDataProvider& input) { load_pointer(in.driver, input); },
    [](Input& in, FuzzedDataProvider& input) { load_string(in.driver, input); },
    [](Input&, FuzzedDataProvider& input) { fuzz::advance_clocks(input); },
    [](Input& in, FuzzedDataProvider& input) {
        // The counter rises even when the snapshot is skipped: the fifth call compares 5 with 4
        // and only makes the query.
        read_back(in.driver, input, ++in.snapshots <= kSnapshotsPerInput);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Input in;
    fuzz::start_driver(in.driver, input);
    fuzz::run_steps(input, in, kActions);
    // The input is used up by now, so the query picks the first name in kQueryNames.
    read_back(in.driver, input, true);
    return 0;
}
