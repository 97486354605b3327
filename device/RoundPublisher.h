#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <mutex>

#include "device/DeviceClock.h"

// Readers on other host threads (value queries, snapshots) must see the
// record of the last completed round together with that round's time, while
// the polling path keeps writing the live record block by block. At the end
// of each round the polling path copies the finished record, with its times,
// into this slot under a lock; readers copy out of it under the same lock.
// The copy is a few hundred bytes once per round, the lock is never held
// across anything but that copy, so neither side waits noticeably.
template <class Record>
class RoundPublisher {
public:
    struct Round {
        Record record{};
        boost::posix_time::ptime local_time;  // not-a-date-time until the first round
        DeviceClock::monotonic_point monotonic_time{};
        bool ready = false;
        // Counts the rounds published; 0 until the first. Rounds a second
        // apart or less share a local time, never a sequence number.
        std::uint32_t sequence = 0;
    };

    void publish(const Record& record, boost::posix_time::ptime local_time,
                 DeviceClock::monotonic_point monotonic_time) {
        std::lock_guard<std::mutex> lock(mutex_);
        round_.record = record;
        round_.local_time = local_time;
        round_.monotonic_time = monotonic_time;
        round_.ready = true;
        ++round_.sequence;
    }

    Round latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return round_;
    }

    // Reads a part of the latest round without copying the whole record.
    template <class Reader>
    auto read(Reader&& reader) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reader(round_);
    }

private:
    mutable std::mutex mutex_;
    Round round_;
};
