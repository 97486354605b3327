#include "tools/history/tests/ScenarioRecords.h"

#include <cstdint>
#include <iterator>

namespace {

// Coils for bytes 4-47, registers for the words of 48-123, as the register
// map documents them.
constexpr int kCoilOfByte[] = {0,  1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 17,
                               19, 21, 23, 32, 33, 40, 41, 42, 43, 47, 50, 51, 52, 56, 57,
                               59, 60, 64, 65, 66, 67, 68, 69, 72, 73, 74, 75, 76, 77};
constexpr int kRegisterOfWord[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 26, 29, 34,
                                   36, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49};
static_assert(std::size(kCoilOfByte) == 44 && std::size(kRegisterOfWord) == 38);

constexpr std::size_t kFirstCoilByte = 4;
constexpr std::size_t kFirstRegisterByte = 48;

}  // namespace

Vorlan_Data_t record_of_image(const sim::Image& image) {
    Vorlan_Data_t record{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    for (std::size_t i = 0; i < std::size(kCoilOfByte); ++i)
        bytes[kFirstCoilByte + i] = image.coils[static_cast<std::size_t>(kCoilOfByte[i])];
    for (std::size_t i = 0; i < std::size(kRegisterOfWord); ++i) {
        const std::uint16_t word = image.registers[static_cast<std::size_t>(kRegisterOfWord[i])];
        bytes[kFirstRegisterByte + 2 * i] = static_cast<std::uint8_t>(word & 0xff);
        bytes[kFirstRegisterByte + 2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return record;
}
