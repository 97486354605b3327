#pragma once

#include <modbus.h>

#include "vorlan/poll_plan.h"

namespace sim {

// Whether a request is the driver's read of poll step `step`: its coils with
// FC1 or its holding registers with FC3, at its address and count.
constexpr bool reads_step(const PollStep& step, int function, int address, int count) {
    const int reading =
        step.kind == AnswerKind::bits ? MODBUS_FC_READ_COILS : MODBUS_FC_READ_HOLDING_REGISTERS;
    return function == reading && address == step.address && count == step.count;
}

}  // namespace sim
