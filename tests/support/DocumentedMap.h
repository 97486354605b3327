#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tools/sim/ControllerMap.h"
#include "vorlan/Vorlan_Data_t.h"

// Where each polled byte of the record comes from, as the controller's
// register map documents it (tools/sim/ControllerMap.h, which the simulator
// serves): one coil for each of bytes 4-47, one holding register for each
// word of bytes 48-123. Taken from the map and not from the poll plan, so
// that a wrong plan row fails the tests that use it.
namespace documented_map {

inline constexpr const auto& kCoilOfByte = controller_map::kDocumentedCoils;
inline constexpr const auto& kRegisterOfWord = controller_map::kDocumentedRegisters;

inline constexpr std::size_t kFirstCoilByte = offsetof(Vorlan_Data_t, common_alarm);
inline constexpr std::size_t kFirstRegisterByte = offsetof(Vorlan_Data_t, mains_ua);
inline constexpr std::size_t kPolledEnd = offsetof(Vorlan_Data_t, update_time);
static_assert(kFirstCoilByte + std::size(kCoilOfByte) == kFirstRegisterByte);
static_assert(kFirstRegisterByte + 2 * std::size(kRegisterOfWord) == kPolledEnd);

using Record = std::array<std::uint8_t, sizeof(Vorlan_Data_t)>;

// The record a round over `coils` and `registers` (indexed by address) must
// leave, words little-endian; the data id and the time stamp stay zero.
template <class Coils, class Registers>
Record record_of(const Coils& coils, const Registers& registers) {
    Record record{};
    std::size_t at = kFirstCoilByte;
    for (int coil : kCoilOfByte) record[at++] = coils.at(static_cast<std::size_t>(coil));
    for (int reg : kRegisterOfWord) {
        const std::uint16_t word = registers.at(static_cast<std::size_t>(reg));
        record[at++] = static_cast<std::uint8_t>(word & 0xFF);
        record[at++] = static_cast<std::uint8_t>(word >> 8);
    }
    return record;
}

}  // namespace documented_map
