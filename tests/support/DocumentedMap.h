#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "vorlan/Vorlan_Data_t.h"

// Where each polled byte of the record comes from, as the controller's
// register map documents it: one coil for each of bytes 4-47, one holding
// register for each word of bytes 48-123. Written from the map and not from
// the poll plan, so that a wrong plan row fails the tests that use it.
namespace documented_map {

inline constexpr int kCoilOfByte[] = {0,  1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 17,
                                      19, 21, 23, 32, 33, 40, 41, 42, 43, 47, 50, 51, 52, 56, 57,
                                      59, 60, 64, 65, 66, 67, 68, 69, 72, 73, 74, 75, 76, 77};
inline constexpr int kRegisterOfWord[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 26, 29, 34,
                                          36, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49};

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
