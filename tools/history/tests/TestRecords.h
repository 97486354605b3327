#pragma once

#include <cstdint>
#include <cstring>

#include "vorlan/Vorlan_Data_t.h"

// Records a test writes and later checks: every byte depends on the round
// and on its place, so a row holding another round's bytes, or bytes
// shifted, shows.
inline Vorlan_Data_t test_record(std::int64_t round) {
    Vorlan_Data_t record;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        bytes[i] =
            static_cast<std::uint8_t>((static_cast<std::uint64_t>(round) * 131 + i * 7 + 3) & 0xff);
    return record;
}

// The save time a test gives round `round`: one second apart, in 2023.
inline std::int64_t test_saved_ms(std::int64_t round) { return 1'700'000'000'000 + round * 1000; }

inline bool is_test_record(const Vorlan_Data_t& record, std::int64_t round) {
    const Vorlan_Data_t expected = test_record(round);
    return std::memcmp(&record, &expected, sizeof record) == 0;
}
