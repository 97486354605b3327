#include "tests/support/DriverSnapshot.h"

#include <mutex>
#include <vector>

#include "tests/support/ConsoleCapture.h"
#include "vorlan/command_codes.h"

DriverSnapshot::DriverSnapshot() { AttachHostSeam(device_, &seam_); }

std::string DriverSnapshot::text(const Vorlan_Data_t& record) {
    {
        std::lock_guard<std::mutex> lock(device_.json_mutex_);
        device_.RebuildJson(record);
    }
    std::vector<char> out(64 * 1024);
    int retlen = -1;
    int rc = 0;
    {
        // Every control call logs a line on standard output; not here.
        ConsoleCapture log(ConsoleCapture::discard);
        rc = device_.DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                     static_cast<int>(out.size()), retlen);
    }
    if (rc != 0 || retlen < 0) return "801 failed: " + std::to_string(rc);
    return std::string(out.data(), static_cast<std::size_t>(retlen));
}
