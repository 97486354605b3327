#pragma once

#include <cstdint>
#include <vector>

#include "tools/sim/FaultPlan.h"

namespace sim {

// Alters an answer for the faults that lie in its content, keeping it a
// well-formed frame: `frame` is the answer without its CRC, which the Modbus
// layer then adds afresh. False when the fault alters nothing in this answer
// (a wrong echo on a read, sentinels on a coil read, any other fault).
bool alter_answer(FaultKind fault, std::vector<std::uint8_t>& frame);

}  // namespace sim
