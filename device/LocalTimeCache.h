#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <ctime>
#include <mutex>

// The local time at second resolution, without asking the C library every
// second. glibc's localtime_r re-reads the zone's rule on each call in zones
// without daylight saving (Asia/Shanghai: some two thousand instructions),
// and every round and every value query read the local time. So the zone's
// UTC offset is kept with the span of time for which it holds; inside the
// span the local time is the UTC time plus the offset.
//
// A span is checked at both ends and lasts an hour at most. A zone changes
// its offset months apart, never twice in an hour, so equal offsets at both
// ends mean none changed in between; where they differ, the second of the
// change is searched out and the span ends there. While time goes on, each
// span starts where the last one ended, so an hour costs one zone lookup.
class LocalTimeCache {
public:
    // The local time at `now`, seconds since the epoch. Safe from any thread.
    boost::posix_time::ptime at(std::time_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (now == second_) return local_;
        if (now < from_ || now >= until_) renew(now);
        second_ = now;
        local_ = epoch_ + boost::posix_time::seconds(static_cast<long>(now + offset_));
        return local_;
    }

private:
    static constexpr std::time_t kSpan = 3600;

    static long offset_at(std::time_t t) {
        std::tm fields{};
        localtime_r(&t, &fields);
        return fields.tm_gmtoff;
    }

    void renew(std::time_t now) {
        if (until_ != 0 && now >= until_ && now < until_ + kSpan) {
            // Time has moved on into the next span: its first offset is the
            // one already read at the end of this one.
            from_ = until_;
            offset_ = end_offset_;
        } else {
            from_ = now;
            offset_ = offset_at(now);
        }
        until_ = from_ + kSpan;
        end_offset_ = offset_at(until_);
        if (end_offset_ == offset_) return;
        std::time_t same = from_;  // the offset of the span's start still holds here
        while (until_ - same > 1) {
            const std::time_t mid = same + (until_ - same) / 2;
            if (offset_at(mid) == offset_)
                same = mid;
            else
                until_ = mid;
        }
    }

    std::mutex mutex_;
    const boost::posix_time::ptime epoch_{boost::gregorian::date(1970, 1, 1)};
    std::time_t second_ = -1;  // the last second converted, and its local time
    boost::posix_time::ptime local_;
    std::time_t from_ = 0;  // the span [from_, until_) in which offset_ holds
    std::time_t until_ = 0;
    long offset_ = 0;
    long end_offset_ = 0;  // the offset from until_ on
};
