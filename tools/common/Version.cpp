#include "tools/common/Version.h"

const char* version_text() { return VORLAN_VERSION; }
