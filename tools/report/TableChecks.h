#pragma once

#include <cstddef>
#include <string_view>

// Compile-time checks of the tables the plots are drawn from.
namespace table_checks {

// No two rows of `rows` share the text in `key`.
template <typename Row, std::size_t N>
constexpr bool unique(const Row (&rows)[N], const char* const Row::*key) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (std::string_view(rows[i].*key) == rows[j].*key) return false;
    return true;
}

}  // namespace table_checks
