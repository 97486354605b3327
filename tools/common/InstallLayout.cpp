/*
 * Both finders pass a file name and an ordered directory list to one search, which starts from the
 * running executable's own directory, so PATH plays no part. The current directory stands in when
 * the link to the executable cannot be read.
 */
#include "tools/common/InstallLayout.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace {

std::filesystem::path exe_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Each of `dirs` is relative to the executable's directory.
std::string find_beside(const std::string& name, std::initializer_list<const char*> dirs) {
    const auto dir = exe_dir();
    for (const char* relative : dirs) {
        const auto candidate = dir / relative / name;
        std::error_code ec;
        // With `ec` passed, a lookup that fails counts as not found instead of throwing, and the
        // next directory is tried.
        if (std::filesystem::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return (dir / name).string();
}

}  // namespace

std::string find_plugin() {
    return find_beside("vorlan.so", {".", VORLAN_PLUGIN_INSTALL_DIR, VORLAN_PLUGIN_BUILD_DIR});
}

std::string find_simulator() { return find_beside("vorlan-sim", {".", VORLAN_SIM_BUILD_DIR}); }
