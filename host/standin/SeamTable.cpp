#include "host/standin/SeamTable.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/standin/HostSeam.h"

namespace {

struct Entry {
    const QarnVDevice* device;
    HostSeam* seam;
};

struct Table {
    std::mutex mutex;
    std::vector<Entry> entries;  // a few devices: a scan beats a map
};

// Moves on with every change of the table, under its mutex, so that a
// thread's cached look-up knows when it is out of date. 64 bits: it never
// comes round again. Constant-initialised: there before any device is.
std::atomic<std::uint64_t> g_generation{0};

// Never destroyed: a device may go after static destruction has begun.
Table& table() {
    static Table* const instance = new Table;
    return *instance;
}

// Every host call looks the seam up; on a polling thread it is nearly always
// the device of the call before, which this answers without a lock.
struct LastLookup {
    const QarnVDevice* device = nullptr;
    HostSeam* seam = nullptr;
    std::uint64_t generation = 0;
};
// libqarnhost is linked at start-up, never loaded later: the cheap TLS model holds.
thread_local LastLookup t_last __attribute__((tls_model("initial-exec")));

std::vector<Entry>::iterator find(Table& t, const QarnVDevice& device) {
    return std::find_if(t.entries.begin(), t.entries.end(),
                        [&](const Entry& entry) { return entry.device == &device; });
}

// The slow way, kept out of line so that the quick one stays small.
__attribute__((noinline)) HostSeam& look_up(const QarnVDevice& device) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = find(t, device);
    HostSeam* seam = it == t.entries.end() ? &HostSeam::idle() : it->seam;
    t_last = {&device, seam, g_generation.load(std::memory_order_relaxed)};
    return *seam;
}

}  // namespace

void AttachHostSeam(QarnVDevice& device, HostSeam* seam) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = find(t, device);
    if (it != t.entries.end() && seam == nullptr) {
        t.entries.erase(it);
    } else if (it != t.entries.end()) {
        it->seam = seam;
    } else if (seam != nullptr) {
        t.entries.push_back({&device, seam});
    }
    g_generation.fetch_add(1, std::memory_order_release);
}

void forget_seam(const QarnVDevice& device) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = find(t, device);
    if (it == t.entries.end()) return;
    t.entries.erase(it);
    g_generation.fetch_add(1, std::memory_order_release);
}

HostSeam& seam_of(const QarnVDevice& device) {
    const std::uint64_t now = g_generation.load(std::memory_order_acquire);
    if (t_last.device == &device && t_last.generation == now) return *t_last.seam;
    return look_up(device);
}
