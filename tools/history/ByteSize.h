#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Sizes as people write them: "64M", "2G", "512k", "1048576" (powers of
// 1024; a B after the letter is allowed). Nothing for a text of no size or
// of no bytes.
std::optional<std::int64_t> parse_byte_size(std::string_view text);
// What is wrong with a size's text; empty when nothing is (for an option's check).
std::string byte_size_problem(const std::string& text);
// "64 MiB", "1.5 GiB", "900 B".
std::string byte_size_text(std::int64_t bytes);
