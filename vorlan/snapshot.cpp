#include <json/writer.h>

#include <sstream>

#include "vorlan/Vorlan.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

// Nothing is zero-padded: the fifth of March at 07:04:09 ends in "-3-5 7:4:9". Widening to
// unsigned makes a byte-sized field print as digits, not as a character.
std::string update_time_text(const ttime_t& stamp) {
    std::ostringstream text;
    text << unsigned{stamp.year} << '-' << unsigned{stamp.month} << '-' << unsigned{stamp.day}
         << ' ' << unsigned{stamp.hour} << ':' << unsigned{stamp.minute} << ':'
         << unsigned{stamp.second};
    return text.str();
}

Json::Value member_value(const SnapshotMember& member, const Vorlan_Data_t& record) {
    switch (member.rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
        case SnapshotRule::enumeration:
            return member_text(member, record);
        case SnapshotRule::number: {
            const unsigned raw = member.width == 1 ? record_byte(record, member.offset)
                                                   : record_word(record, member.offset);
            return static_cast<double>(static_cast<float>(raw));
        }
        case SnapshotRule::tenths:
            return static_cast<double>(tenths(record_word(record, member.offset)));
        case SnapshotRule::counter:
            return static_cast<Json::Int>(
                static_cast<std::int32_t>(record_counter(record, member.offset)));
        case SnapshotRule::update_time:
            return update_time_text(record.update_time);
    }
    return {};
}

}  // namespace

void Vorlan::RebuildJson(const Vorlan_Data_t& record) {
    // Members are overwritten in place: after the first rebuild no member is
    // created or destroyed.
    for (const SnapshotMember& member : kSnapshotMembers) {
        json_[member.key] = member_value(member, record);
        // Any non-zero byte sets the flag, matching the "告警" text made from the same byte.
        if (member.rule == SnapshotRule::alarm)
            json_[snapshot_text::alert_array][member.key] = record_byte(record, member.offset) != 0;
    }
    json_text_current_ = false;
}

void Vorlan::refresh_snapshot_locked() {
    // The record and its time come from the same completed round, so
    // "更新时间" always matches the values beside it. A newer round is told
    // by its sequence number: two rounds within one second share a time.
    const auto round = published_.latest();
    // An unchanged round keeps the tree, its time and the cached text.
    if (round.sequence == json_round_) return;
    json_round_ = round.sequence;
    json_time_ = round.local_time;
    RebuildJson(round.record);
}

// Renders whatever the last rebuild left, so refresh first. The reference points at json_text_,
// which a later rendering overwrites.
const std::string& Vorlan::snapshot_text_locked() {
    if (!json_text_current_) {
        json_text_ = Json::FastWriter().write(json_);
        json_text_current_ = true;
    }
    return json_text_;
}
