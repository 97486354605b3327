#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace sim {

// Delays draw from a sequence of their own, apart from the faults' with the
// same seed, so that delays never shift the drawn faults.
inline constexpr std::uint32_t kAnswerDelaySalt = 0x5EEDu;

// How long the controller takes to turn round before it answers: a fixed
// number of milliseconds, or one drawn for every request from a range A-B
// (both included) with the seed, the draw depending only on the seed and how
// many requests came before.
class AnswerDelay {
public:
    // "45" or "5-45"; none for anything else.
    static std::optional<AnswerDelay> parse(std::string_view text);
    // What is wrong with `text`, or nothing (for the command line's check).
    static std::string check(const std::string& text);

    void seed(std::uint32_t seed) { prng_.seed(seed); }
    std::chrono::milliseconds next();
    bool none() const { return high_ == 0; }

private:
    int low_ = 0;
    int high_ = 0;
    std::mt19937 prng_;
};

}  // namespace sim
