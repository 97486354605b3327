// The plug-in names its version in its file, for `strings vorlan.so | grep
// 'vorlan.so version'` and for a tool that scans the file; it exports nothing for it.
#include "vorlan_version.h"

namespace {
// `used` keeps it in the file though nothing refers to it; it has internal
// linkage, so get_providers stays the only export.
[[gnu::used]] const char kVersionTag[] =
    VORLAN_PLUGIN_VERSION_PREFIX VORLAN_VERSION " (git " VORLAN_GIT_COMMIT ")";
}  // namespace
