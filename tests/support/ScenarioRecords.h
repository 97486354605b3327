#pragma once

#include "tools/sim/Scenario.h"
#include "vorlan/Vorlan_Data_t.h"

// The record the driver makes of what the simulated controller shows, built
// from the controller's documented list of where each record byte comes from
// (not from the driver's poll plan). The stamp is left zero.
Vorlan_Data_t record_of_image(const sim::Image& image);
