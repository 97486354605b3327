#include "tools/host/ExePaths.h"

#include <filesystem>

namespace {

std::filesystem::path exe_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

std::string find_beside(const std::string& name, const char* build_tree_dir) {
    const auto dir = exe_dir();
    for (const auto& candidate : {dir / name, dir / build_tree_dir / name}) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return (dir / name).string();
}
