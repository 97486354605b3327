#pragma once

#include <string>

// Where vorlan-host finds the plug-in and the simulator when not told: beside
// its own executable, then where `cmake --install` puts them relative to bin/,
// then where the build tree keeps them. The first that exists wins; if none
// does, the path beside the executable (which then fails to open, by name).
std::string find_plugin();
std::string find_simulator();
