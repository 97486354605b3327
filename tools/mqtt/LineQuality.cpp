#include "tools/mqtt/LineQuality.h"

void LineQuality::add(const LineFigures& round) {
    rounds_.push_back(round);
    if (rounds_.size() > kRounds) rounds_.pop_front();
}

std::optional<int> LineQuality::percent() const {
    long requests = 0, errors = 0;
    for (const LineFigures& round : rounds_) {
        requests += round.requests;
        errors += round.errors;
    }
    if (requests <= 0) return std::nullopt;
    const long answered = requests - errors;
    // Rounded down: 21 of 22 answered is 95 %, and only a clean line shows 100.
    return static_cast<int>(answered * 100 / requests);
}
