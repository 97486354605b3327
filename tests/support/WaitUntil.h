#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Until `done` holds, looked at again every `every` (with none, after the
// other threads have had their turn); false if it still does not at
// `deadline`. What a test waits for is the count or state `done` names; the
// deadline only keeps it from hanging when that never comes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (every.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(every);
    }
}
