/*
 * Decides whether a register write may go out, from the address list and the age of the last
 * completed round. round_ended() stores that round's end and length; refusal() checks remote
 * origins against the list and then leaves the age to stale(). The two stored values change
 * together under mutex_, so a writing thread never pairs the end of one round with the length of
 * another.
 */
#include "tools/host/run/WriteGuard.h"

#include <algorithm>

#include "tools/history/HistoryEvent.h"

using line::RoundReport;

namespace {

std::int64_t ms_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void WriteGuard::round_ended(const RoundReport& report, Clock::time_point at) {
    if (!report.completed()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    completed_at_ = at;
    round_length_ = report.duration;
}

std::optional<std::string> WriteGuard::stale(Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!completed_at_) return "no round has completed yet: the controller's state is not known";
    const auto interval = pause_ + round_length_;
    const auto age = now - *completed_at_;
    // With a 1 s pause and a 500 ms round the limit is 3 s, and an age of exactly 3 s still
    // passes.
    if (age <= 2 * interval) return std::nullopt;
    return "the last completed round ended " + duration_text(ms_of(age)) +
           " ago, more than two intervals (2 x " + duration_text(ms_of(interval)) +
           "): the controller's state is not known";
}

std::optional<std::string> WriteGuard::refusal(WriteOrigin origin, const RegisterWrite& write,
                                               Clock::time_point now) const {
    if (origin != WriteOrigin::command_line) {
        for (std::size_t i = 0; i < write.values.size(); ++i) {
            // Values sit at consecutive addresses, so one unlisted register refuses the whole run.
            const int address = write.address + static_cast<int>(i);
            if (std::find(remote_.begin(), remote_.end(), address) == remote_.end())
                return "register " + std::to_string(address) +
                       " may not be written remotely (benchHost.remoteWritable lists those that "
                       "may)";
        }
    }
    return stale(now);
}
