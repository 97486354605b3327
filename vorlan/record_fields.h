#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorlan/Vorlan_Data_t.h"

// The record offset of a field, as every table of the driver names it.
#define VORLAN_FIELD(name) offsetof(Vorlan_Data_t, name)

// Reads one field of the record by its offset, as the tables give it.
inline std::uint8_t record_byte(const Vorlan_Data_t& record, std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(&record)[offset];
}

inline std::uint16_t record_word(const Vorlan_Data_t& record, std::size_t offset) {
    std::uint16_t word;
    std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&record) + offset, sizeof word);
    return word;
}

// A counter's two words joined, the high word first, as the controller
// keeps it; `hi_offset` is the high word's.
inline std::uint32_t record_counter(const Vorlan_Data_t& record, std::size_t hi_offset) {
    return std::uint32_t{record_word(record, hi_offset)} << 16 | record_word(record, hi_offset + 2);
}

// Tenths are divided in single precision, as the controller's readers always
// have: 499 reads 49.900001525878906 once widened, not 49.9.
inline float tenths(std::uint16_t raw) { return static_cast<float>(raw) / 10.0f; }
