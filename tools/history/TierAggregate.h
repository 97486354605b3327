#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "tools/facts/FieldFacts.h"

// What a window of records (a minute, an hour) keeps once its records are
// thinned: per numeric member its least, mean and greatest value; per flag
// how often it was set and for how long; the round counts. The window's last
// record is kept whole beside it, so the counters, the states and the line's
// figures read as they were at its end and a day's advance survives thinning.

enum class Resolution {
    raw,     // every record as saved
    minute,  // one row per minute
    hour,    // one row per hour
};

constexpr std::int64_t resolution_ms(Resolution resolution) {
    switch (resolution) {
        case Resolution::raw:
            return 0;
        case Resolution::minute:
            return 60'000;
        case Resolution::hour:
            return 3'600'000;
    }
    return 0;
}

// "raw", "1 min", "1 h": how readers say what they return.
const char* resolution_name(Resolution resolution);

// Two records further apart than this were not watched between them: no
// flag's time is counted across the gap (the host's default line loss).
inline constexpr std::int64_t kWatchedGapMs = 10'000;

namespace tier_members {

// The members a window keeps numbers of: the measured quantities. Counters
// and states are read from the last record.
constexpr bool is_number(const FieldFacts& f) { return f.kind == FieldKind::measurement; }
// The members a window keeps time set of: every one-byte flag.
constexpr bool is_flag(std::size_t i) {
    const FieldFacts& f = kFieldFacts[i];
    return kSnapshotMembers[i].width == 1 &&
           (f.kind == FieldKind::fault || f.kind == FieldKind::warning ||
            f.kind == FieldKind::status);
}

constexpr std::size_t count_numbers() {
    std::size_t n = 0;
    for (const FieldFacts& f : kFieldFacts) n += is_number(f);
    return n;
}
constexpr std::size_t count_flags() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i) n += is_flag(i);
    return n;
}

// The counters' bytes, in table order: what a window keeps of its first record.
constexpr std::size_t count_counter_bytes() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i)
        if (kFieldFacts[i].kind == FieldKind::counter) n += kSnapshotMembers[i].width;
    return n;
}

inline constexpr std::size_t kNumbers = count_numbers();
inline constexpr std::size_t kCounterBytes = count_counter_bytes();
inline constexpr std::size_t kFlags = count_flags();

// The snapshot member index of each number and of each flag, in table order.
template <std::size_t N, bool (*Pick)(std::size_t)>
constexpr std::array<std::size_t, N> members_where() {
    std::array<std::size_t, N> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i)
        if (Pick(i)) out[n++] = i;
    return out;
}
constexpr bool number_at(std::size_t i) { return is_number(kFieldFacts[i]); }
inline constexpr std::array<std::size_t, kNumbers> kNumberMembers =
    members_where<kNumbers, number_at>();
inline constexpr std::array<std::size_t, kFlags> kFlagMembers = members_where<kFlags, is_flag>();

// The flag's index among kFlagMembers of the member at `offset`; kFlags for none.
constexpr std::size_t flag_index(std::size_t offset) {
    for (std::size_t i = 0; i < kFlags; ++i)
        if (kSnapshotMembers[kFlagMembers[i]].offset == offset) return i;
    return kFlags;
}

// The number's index among kNumberMembers of the member at `offset`; kNumbers for none.
constexpr std::size_t number_index(std::size_t offset) {
    for (std::size_t i = 0; i < kNumbers; ++i)
        if (kSnapshotMembers[kNumberMembers[i]].offset == offset) return i;
    return kNumbers;
}

static_assert(kNumbers > 0 && kFlags > 0);
static_assert(number_index(VORLAN_FIELD(battery_voltage)) < kNumbers);
static_assert(flag_index(VORLAN_FIELD(mains_failure)) < kFlags);
static_assert(flag_index(VORLAN_FIELD(gen_on_load)) < kFlags);

}  // namespace tier_members

// A number's raw value in a record: the byte or the word, tenths not divided.
std::uint16_t raw_number(const Vorlan_Data_t& record, std::size_t member);

struct NumberSpan {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    double mean = 0;
};

struct FlagSpan {
    std::int64_t ms = 0;    // set, between records of one run at most kWatchedGapMs apart
    std::int64_t sets = 0;  // changes from clear to set into a record of the window
};

// The mains outages of a window as the day summary counts them, so that the
// longest outage survives thinning: the part of one going on at the
// window's start, those begun and ended in it, and one begun in it and
// still going at its end.
struct OutageSpan {
    bool lead = false;            // an outage was going on at the window's start
    std::int64_t lead_ms = 0;     // into it, inside the window
    bool lead_ended = false;      // and it ended in the window
    std::int64_t longest_ms = 0;  // of those begun and ended in the window
    std::int64_t trail_ms = 0;    // of the one begun in it, going on at its end
    bool trail = false;
};

struct TierAggregate {
    Resolution resolution = Resolution::minute;
    std::int64_t start_ms = 0;       // the window's start, UTC
    std::int64_t records = 0;        // the records it stands for
    std::int64_t restarts = 0;       // round numbers that did not grow into a record of the window
    std::int64_t rounds_broken = 0;  // round numbers skipped, where line figures say
    std::array<NumberSpan, tier_members::kNumbers> numbers{};
    std::array<FlagSpan, tier_members::kFlags> flags{};
    OutageSpan outages;
    // The counters of the window's first record, so that what they advanced
    // inside it is known also when nothing before it is read.
    std::array<std::uint8_t, tier_members::kCounterBytes> first_counters{};
    // The line's figures over the records that have them.
    std::int64_t line_records = 0;
    std::int64_t requests = 0;
    std::int64_t errors = 0;
    double round_ms_mean = 0;
    double round_ms_max = 0;

    std::int64_t end_ms() const { return start_ms + resolution_ms(resolution); }
    const FlagSpan& flag(std::size_t offset) const {
        return flags[tier_members::flag_index(offset)];
    }

    void set_first_counters(const Vorlan_Data_t& record);
    // A record that holds the first record's counters and nothing else.
    Vorlan_Data_t first_counters_record() const;

    bool operator==(const TierAggregate& other) const;
};

// The window of `resolution` that holds the time `ms`.
std::int64_t window_start(std::int64_t ms, Resolution resolution);

// The stored form of numbers and flags (with the outages): little-endian,
// fixed widths, in table order, so that a store moved between machines reads
// the same.
std::string encode_numbers(const TierAggregate& aggregate);
std::string encode_flags(const TierAggregate& aggregate);
// False when the bytes are not of this layout (a damaged row).
bool decode_numbers(const void* data, std::size_t size, TierAggregate& aggregate);
bool decode_flags(const void* data, std::size_t size, TierAggregate& aggregate);
