#pragma once

#include <string>

// The console's page with its scripts, styles and the charting library put
// in, so that it opens with no network.
std::string live_page();
