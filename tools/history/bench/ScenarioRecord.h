#pragma once

#include <cstdint>

#include "tools/sim/Scenario.h"
#include "vorlan/Vorlan_Data_t.h"

// What the driver makes of the simulator's image, by its own poll plan, and
// the local time of the round in its stamp: the benchmarks' records.
Vorlan_Data_t scenario_record(const sim::Image& image, std::int64_t saved_ms);
