#include "host/standin/SeamTable.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "host/standin/HostSeam.h"

namespace {

// One device and its seam. A slot is taken or given up under the table's
// mutex; its two pointers are also read without it, by a thread that
// remembers which slot held its device last time.
struct Slot {
    std::atomic<const QarnVDevice*> device{nullptr};
    std::atomic<HostSeam*> seam{nullptr};
};

struct Entry {
    const QarnVDevice* device;
    HostSeam* seam;
};

struct Table {
    std::mutex mutex;
    // Tests and tools hold a few devices at a time; more go to `overflow`,
    // which is only read under the mutex.
    Slot slots[64];
    std::vector<Entry> overflow;
};

// Never destroyed: a device may go after static destruction has begun.
Table& table() {
    static Table* const instance = new Table;
    return *instance;
}

// Every host call looks the seam up; on a polling thread it is nearly always
// the device of the call before, found again in its slot without the lock.
struct LastLookup {
    const QarnVDevice* device = nullptr;
    Slot* slot = nullptr;
};
// libqarnhost is linked at start-up, never loaded later: the cheap TLS model holds.
thread_local LastLookup t_last __attribute__((tls_model("initial-exec")));

Slot* slot_of(Table& t, const QarnVDevice& device) {
    for (Slot& slot : t.slots)
        if (slot.device.load(std::memory_order_relaxed) == &device) return &slot;
    return nullptr;
}

std::vector<Entry>::iterator overflow_of(Table& t, const QarnVDevice& device) {
    return std::find_if(t.overflow.begin(), t.overflow.end(),
                        [&](const Entry& entry) { return entry.device == &device; });
}

// Called with the mutex held.
void forget(Table& t, const QarnVDevice& device) {
    if (Slot* slot = slot_of(t, device)) {
        slot->device.store(nullptr, std::memory_order_release);
        slot->seam.store(nullptr, std::memory_order_relaxed);
        return;
    }
    const auto it = overflow_of(t, device);
    if (it != t.overflow.end()) t.overflow.erase(it);
}

// The slow way, kept out of line so that the quick one stays small.
__attribute__((noinline)) HostSeam& look_up(const QarnVDevice& device) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (Slot* slot = slot_of(t, device)) {
        t_last = {&device, slot};
        return *slot->seam.load(std::memory_order_relaxed);
    }
    const auto it = overflow_of(t, device);
    return it == t.overflow.end() ? HostSeam::idle() : *it->seam;
}

}  // namespace

void AttachHostSeam(QarnVDevice& device, HostSeam* seam) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    forget(t, device);
    if (seam == nullptr) return;
    for (Slot& slot : t.slots) {
        if (slot.device.load(std::memory_order_relaxed) != nullptr) continue;
        // The seam first: whoever sees the device in the slot sees its seam.
        slot.seam.store(seam, std::memory_order_relaxed);
        slot.device.store(&device, std::memory_order_release);
        return;
    }
    t.overflow.push_back({&device, seam});
}

void forget_seam(const QarnVDevice& device) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    forget(t, device);
}

HostSeam& seam_of(const QarnVDevice& device) {
    Slot* const slot = t_last.slot;
    if (t_last.device == &device && slot->device.load(std::memory_order_acquire) == &device)
        return *slot->seam.load(std::memory_order_acquire);
    return look_up(device);
}
