#include "tools/history/tests/DriverSnapshot.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "vorlan/command_codes.h"

DriverSnapshot::DriverSnapshot() { device_.AttachHostSeam(&seam_); }

std::string DriverSnapshot::text(const Vorlan_Data_t& record) {
    {
        std::lock_guard<std::mutex> lock(device_.json_mutex_);
        device_.RebuildJson(record);
    }
    // Every control call logs a line on standard output; not here.
    std::ostringstream log;
    std::streambuf* const console = std::cout.rdbuf(log.rdbuf());
    std::vector<char> out(64 * 1024);
    int retlen = -1;
    const int rc = device_.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                           static_cast<int>(out.size()), retlen);
    std::cout.rdbuf(console);
    if (rc != 0 || retlen < 0) return "801 failed: " + std::to_string(rc);
    return std::string(out.data(), static_cast<std::size_t>(retlen));
}
