/*
 * Turns thinned history windows into fixed-width bytes and back, and finds which window a time
 * falls in. The encoders append values through one small writer and the decoders read them through
 * its mirror, so the order of calls is itself the layout and both sides must change together. The
 * first record's counters are packed by a walk over the field tables, and the same walk unpacks
 * them.
 */
#include "tools/history/TierAggregate.h"

#include <cstring>

#include "vorlan/record_fields.h"

namespace {

using tier_members::kFlags;
using tier_members::kNumbers;

// Per number: least and greatest (2 bytes each) and the mean as a 64-bit float.
constexpr std::size_t kNumberBytes = 2 + 2 + 8;
// Per flag: milliseconds set and sets, 4 bytes each; then the outages.
constexpr std::size_t kFlagBytes = 4 + 4;
// Follows the outage writes in encode_flags one for one, 15 bytes in all. A field added there
// without being counted here makes decode_flags refuse the row.
constexpr std::size_t kOutageBytes = 1 + 4 + 1 + 4 + 4 + 1;

// Shifting instead of copying memory makes the bytes independent of the host's order: a 16-bit
// 0x1234 is appended as 0x34, then 0x12.
template <typename T>
void put(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof value; ++i)
        out += static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
}

// Advances the caller's pointer past the value and checks no bounds, so the caller must have
// checked the size first.
template <typename T>
T get(const unsigned char*& in) {
    T value = 0;
    // The byte is widened to T before the shift, since the upper bytes of a 64-bit value would be
    // shifted beyond an int.
    for (std::size_t i = 0; i < sizeof value; ++i) value |= static_cast<T>(T{in[i]} << (8 * i));
    in += sizeof value;
    return value;
}

}  // namespace

const char* resolution_name(Resolution resolution) {
    switch (resolution) {
        case Resolution::raw:
            return "raw";
        case Resolution::minute:
            return "1 min";
        case Resolution::hour:
            return "1 h";
    }
    return "";
}

// `member` indexes kSnapshotMembers, not the shorter list of numbers.
std::uint16_t raw_number(const Vorlan_Data_t& record, std::size_t member) {
    const SnapshotMember& m = kSnapshotMembers[member];
    return m.width == 1 ? record_byte(record, m.offset) : record_word(record, m.offset);
}

std::int64_t window_start(std::int64_t ms, Resolution resolution) {
    const std::int64_t length = resolution_ms(resolution);
    // Raw has no window length; returning here also avoids a modulo by zero.
    if (length == 0) return ms;
    const std::int64_t rest = ms % length;
    // The remainder takes the sign of `ms`, so times before 1970 need one more step down: for
    // minutes, 125000 gives 120000, and -1 gives -60000 rather than 0.
    return rest < 0 ? ms - rest - length : ms - rest;
}

void TierAggregate::set_first_counters(const Vorlan_Data_t& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i) {
        if (kFieldFacts[i].kind != FieldKind::counter) continue;
        const SnapshotMember& m = kSnapshotMembers[i];
        std::memcpy(first_counters.data() + at, bytes + m.offset, m.width);
        // Counters lie back to back without padding; the widths add up to kCounterBytes, so the
        // copy stays inside the array.
        at += m.width;
    }
}

Vorlan_Data_t TierAggregate::first_counters_record() const {
    // Zeroed first, so the members that are not counters read as 0.
    Vorlan_Data_t record{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i) {
        if (kFieldFacts[i].kind != FieldKind::counter) continue;
        const SnapshotMember& m = kSnapshotMembers[i];
        std::memcpy(bytes + m.offset, first_counters.data() + at, m.width);
        at += m.width;
    }
    return record;
}

bool TierAggregate::operator==(const TierAggregate& other) const {
    if (resolution != other.resolution || start_ms != other.start_ms || records != other.records ||
        restarts != other.restarts || rounds_broken != other.rounds_broken ||
        line_records != other.line_records || requests != other.requests ||
        errors != other.errors || round_ms_mean != other.round_ms_mean ||
        round_ms_max != other.round_ms_max || first_counters != other.first_counters)
        return false;
    for (std::size_t i = 0; i < kNumbers; ++i)
        if (numbers[i].low != other.numbers[i].low || numbers[i].high != other.numbers[i].high ||
            numbers[i].mean != other.numbers[i].mean)
            return false;
    for (std::size_t i = 0; i < kFlags; ++i)
        if (flags[i].ms != other.flags[i].ms || flags[i].sets != other.flags[i].sets) return false;
    return true;
}

std::string encode_numbers(const TierAggregate& aggregate) {
    std::string out;
    out.reserve(kNumbers * kNumberBytes);
    for (const NumberSpan& n : aggregate.numbers) {
        put(out, n.low);
        put(out, n.high);
        std::uint64_t bits;
        // The mean's bit pattern is stored, not a rounded text, so it comes back exactly.
        std::memcpy(&bits, &n.mean, sizeof bits);
        put(out, bits);
    }
    return out;
}

std::string encode_flags(const TierAggregate& aggregate) {
    std::string out;
    out.reserve(kFlags * kFlagBytes + kOutageBytes);
    for (const FlagSpan& f : aggregate.flags) {
        put(out, static_cast<std::uint32_t>(f.ms));
        put(out, static_cast<std::uint32_t>(f.sets));
    }
    const OutageSpan& o = aggregate.outages;
    put(out, static_cast<std::uint8_t>(o.lead));
    put(out, static_cast<std::uint32_t>(o.lead_ms));
    put(out, static_cast<std::uint8_t>(o.lead_ended));
    put(out, static_cast<std::uint32_t>(o.longest_ms));
    put(out, static_cast<std::uint32_t>(o.trail_ms));
    put(out, static_cast<std::uint8_t>(o.trail));
    return out;
}

bool decode_numbers(const void* data, std::size_t size, TierAggregate& aggregate) {
    // This exact size check is what keeps the reads below in bounds; a refused row leaves the
    // aggregate untouched.
    if (data == nullptr || size != kNumbers * kNumberBytes) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    for (NumberSpan& n : aggregate.numbers) {
        n.low = get<std::uint16_t>(in);
        n.high = get<std::uint16_t>(in);
        const auto bits = get<std::uint64_t>(in);
        std::memcpy(&n.mean, &bits, sizeof bits);
    }
    return true;
}

bool decode_flags(const void* data, std::size_t size, TierAggregate& aggregate) {
    if (data == nullptr || size != kFlags * kFlagBytes + kOutageBytes) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    for (FlagSpan& f : aggregate.flags) {
        f.ms = get<std::uint32_t>(in);
        f.sets = get<std::uint32_t>(in);
    }
    // The outages follow the last flag, so they are read correctly only after the loop has
    // consumed all flags.
    OutageSpan& o = aggregate.outages;
    o.lead = get<std::uint8_t>(in) != 0;
    o.lead_ms = get<std::uint32_t>(in);
    o.lead_ended = get<std::uint8_t>(in) != 0;
    o.longest_ms = get<std::uint32_t>(in);
    o.trail_ms = get<std::uint32_t>(in);
    o.trail = get<std::uint8_t>(in) != 0;
    return true;
}
