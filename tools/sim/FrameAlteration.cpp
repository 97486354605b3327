#include "tools/sim/FrameAlteration.h"

#include <modbus.h>

namespace sim {
namespace {

constexpr int kSlaveAddresses = 247;

bool write_echo(const std::vector<std::uint8_t>& frame) {
    return frame.size() >= 6 && (frame[1] == MODBUS_FC_WRITE_SINGLE_REGISTER ||
                                 frame[1] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
}

}  // namespace

bool alter_answer(FaultKind fault, std::vector<std::uint8_t>& frame) {
    if (frame.size() < 2) return false;
    switch (fault) {
        case FaultKind::wrong_echo: {
            // The write went into the map as asked; only its confirmation lies.
            if (!write_echo(frame)) return false;
            const int echoed = (frame[4] << 8) | frame[5];
            const int wrong =
                (frame[1] == MODBUS_FC_WRITE_SINGLE_REGISTER ? echoed + 1 : echoed - 1) & 0xFFFF;
            frame[4] = static_cast<std::uint8_t>(wrong >> 8);
            frame[5] = static_cast<std::uint8_t>(wrong & 0xFF);
            return true;
        }
        case FaultKind::wrong_slave:
            frame[0] = static_cast<std::uint8_t>(frame[0] % kSlaveAddresses + 1);
            return true;
        case FaultKind::wrong_function:
            ++frame[1];
            return true;
        case FaultKind::sentinel:
            // slave, function, byte count, registers
            if (frame[1] != MODBUS_FC_READ_HOLDING_REGISTERS || frame.size() < 3) return false;
            for (std::size_t i = 3; i < frame.size(); ++i) frame[i] = 0xFF;
            return true;
        default:
            return false;
    }
}

}  // namespace sim
