#include "tools/common/Version.h"

#include <fstream>
#include <iterator>

#include "vorlan_version.h"

std::string version_text(const std::string& program) { return program + " " + version_only(); }

std::string version_only() { return VORLAN_VERSION " (git " VORLAN_GIT_COMMIT ")"; }

std::string plugin_version(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find(VORLAN_PLUGIN_VERSION_PREFIX);
    if (at == std::string::npos) return {};
    const std::size_t end = bytes.find('\0', at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
