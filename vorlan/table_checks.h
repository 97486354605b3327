#pragma once

#include <cstddef>

// Compile-time checks shared by the driver's tables.

// True when no two rows of `rows` have the same `key(row)`.
template <class Row, std::size_t N, class Key>
constexpr bool unique_by(const Row (&rows)[N], Key key) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (key(rows[i]) == key(rows[j])) return false;
    return true;
}
