/*
 * Parses a text such as 200 or 100-300 into an inclusive range of milliseconds and draws
 * pseudo-random delays from it.
 */
#include "tools/sim/AnswerDelay.h"

#include <charconv>

namespace sim {
namespace {

constexpr int kMostMs = 60000;

// from_chars must consume the whole text, so 12ms is refused, as is an empty one.
bool number(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0 && value <= kMostMs;
}

}  // namespace

std::optional<AnswerDelay> AnswerDelay::parse(std::string_view text) {
    AnswerDelay delay;
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!number(text, delay.low_)) return std::nullopt;
        delay.high_ = delay.low_;
        return delay;
    }
    // A text of -5 splits at its dash into an empty lower bound and is refused.
    if (!number(text.substr(0, dash), delay.low_) || !number(text.substr(dash + 1), delay.high_) ||
        delay.low_ > delay.high_)
        return std::nullopt;
    return delay;
}

std::string AnswerDelay::check(const std::string& text) {
    if (parse(text)) return {};
    return "'" + text + "' is neither MS nor a range A-B of milliseconds from 0 to " +
           std::to_string(kMostMs) + " with A <= B";
}

std::chrono::milliseconds AnswerDelay::next() {
    if (low_ == high_) return std::chrono::milliseconds(low_);
    // The raw output of mt19937 is fixed by the standard; its distributions are not.
    const auto span = static_cast<std::uint32_t>(high_ - low_ + 1);
    return std::chrono::milliseconds(low_ + static_cast<int>(prng_() % span));
}

}  // namespace sim
