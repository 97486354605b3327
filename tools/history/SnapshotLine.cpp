#include "tools/history/SnapshotLine.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::size_t kFlagsPiece = std::size(kSnapshotMembers);

std::string json_quote(std::string_view text) {
    return Json::valueToQuotedString(std::string(text).c_str());
}

// The keys of an object in the order jsoncpp writes them.
std::vector<std::string> written_order(const std::vector<std::string>& keys) {
    Json::Value object(Json::objectValue);
    for (const std::string& key : keys) object[key] = Json::Value();
    return object.getMemberNames();
}

}  // namespace

SnapshotLine::SnapshotLine() : values_(json_quote, MemberFormatter::Numbers::as_snapshot) {
    std::vector<std::string> keys{snapshot_text::alert_array};
    std::vector<std::string> flag_keys;
    for (const SnapshotMember& member : kSnapshotMembers) {
        keys.emplace_back(member.key);
        if (member.rule == SnapshotRule::alarm) flag_keys.emplace_back(member.key);
    }
    for (const std::string& key : written_order(keys)) {
        std::size_t member = kFlagsPiece;
        for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
            if (key == kSnapshotMembers[i].key) member = i;
        pieces_.push_back({(pieces_.empty() ? "{" : ",") + json_quote(key) + ":", member});
    }
    for (const std::string& key : written_order(flag_keys)) {
        std::size_t offset = 0;
        for (const SnapshotMember& member : kSnapshotMembers)
            if (member.rule == SnapshotRule::alarm && key == member.key) offset = member.offset;
        const std::string prefix = (flags_.empty() ? "{" : ",") + json_quote(key) + ":";
        flags_.push_back(
            {prefix + Json::valueToString(true), prefix + Json::valueToString(false), offset});
    }
    for (const Piece& piece : pieces_) {
        max_size_ += piece.prefix.size() + 1;
        if (piece.member != kFlagsPiece) max_size_ += values_.max_size(piece.member);
    }
    for (const Flag& flag : flags_)
        max_size_ += std::max(flag.when_set.size(), flag.when_clear.size());
    max_size_ += 2;
}

char* SnapshotLine::write(const Vorlan_Data_t& record, char* out) {
    for (const Piece& piece : pieces_) {
        out = std::copy(piece.prefix.begin(), piece.prefix.end(), out);
        if (piece.member != kFlagsPiece) {
            out = values_.write(piece.member, record, out);
            continue;
        }
        for (const Flag& flag : flags_) {
            const std::string& text =
                record_byte(record, flag.offset) != 0 ? flag.when_set : flag.when_clear;
            out = std::copy(text.begin(), text.end(), out);
        }
        *out++ = '}';
    }
    *out++ = '}';
    *out++ = '\n';
    return out;
}

void SnapshotLine::append(const Vorlan_Data_t& record, std::string& out) {
    const std::size_t used = out.size();
    out.resize(used + max_size_);
    out.resize(static_cast<std::size_t>(write(record, out.data() + used) - out.data()));
}
