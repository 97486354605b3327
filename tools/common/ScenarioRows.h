#pragma once

#include "tools/common/OptionRow.h"

// The scenario's pace: the simulator runs its script at it and the bench
// host's simulate command dates its rounds by it (--scenario-time), so both
// programs take the one row.
namespace scenario_rows {

inline constexpr NumberRow<int> kStepSeconds{
    "step-seconds",
    "S",
    5,
    0,
    86400,
    "scenario seconds per round (0 holds the first moment; above 5 some phases may be skipped)"};

}  // namespace scenario_rows
