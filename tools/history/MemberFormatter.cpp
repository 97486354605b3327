#include "tools/history/MemberFormatter.h"

#include <cstdint>
#include <iterator>

#include <json/value.h>
#include <json/writer.h>

#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::size_t kWordValues = 1u << 16;

// Which of its texts a text member shows: alarm texts are off/on, yes/no
// texts no/yes/invalid, an enumeration's its table's then the invalid text.
std::size_t text_index(const SnapshotMember& member, const Vorlan_Data_t& record) {
    switch (member.rule) {
        case SnapshotRule::alarm:
            return record_byte(record, member.offset) != 0 ? 1 : 0;
        case SnapshotRule::yes_no: {
            const unsigned value = record_byte(record, member.offset);
            return value <= 1 ? value : 2;
        }
        case SnapshotRule::enumeration: {
            const unsigned value = record_word(record, member.offset);
            return value < member.texts->count && member.texts->texts[value] ? value
                                                                              : member.texts->count;
        }
        case SnapshotRule::number:
        case SnapshotRule::tenths:
        case SnapshotRule::counter:
        case SnapshotRule::update_time:
            break;
    }
    return 0;
}

std::vector<const char*> texts_of(const SnapshotMember& member) {
    switch (member.rule) {
        case SnapshotRule::alarm:
            return {snapshot_text::alarm_off, snapshot_text::alarm_on};
        case SnapshotRule::yes_no:
            return {snapshot_text::no, snapshot_text::yes, snapshot_text::invalid};
        case SnapshotRule::enumeration: {
            std::vector<const char*> texts;
            for (unsigned value = 0; value <= member.texts->count; ++value)
                texts.push_back(member.texts->text(value));
            return texts;
        }
        case SnapshotRule::number:
        case SnapshotRule::tenths:
        case SnapshotRule::counter:
        case SnapshotRule::update_time:
            break;
    }
    return {};
}

void append_decimal(std::string& out, unsigned value) { out += std::to_string(value); }

}  // namespace

MemberFormatter::MemberFormatter(Quote quote)
    : quote_(quote), numbers_(kWordValues), tenths_(kWordValues) {
    for (const SnapshotMember& member : kSnapshotMembers) {
        std::vector<std::string> quoted;
        for (const char* text : texts_of(member)) quoted.push_back(quote_(text));
        texts_.push_back(std::move(quoted));
    }
}

const std::string& MemberFormatter::number_text(unsigned raw) {
    std::string& text = numbers_[raw];
    if (text.empty()) text = Json::valueToString(static_cast<double>(static_cast<float>(raw)));
    return text;
}

const std::string& MemberFormatter::tenths_text(unsigned raw) {
    std::string& text = tenths_[raw];
    if (text.empty())
        text = Json::valueToString(static_cast<double>(tenths(static_cast<std::uint16_t>(raw))));
    return text;
}

void MemberFormatter::append(std::size_t index, const Vorlan_Data_t& record, std::string& out) {
    const SnapshotMember& member = kSnapshotMembers[index];
    switch (member.rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
        case SnapshotRule::enumeration:
            out += texts_[index][text_index(member, record)];
            return;
        case SnapshotRule::number:
            out += number_text(member.width == 1 ? record_byte(record, member.offset)
                                                 : record_word(record, member.offset));
            return;
        case SnapshotRule::tenths:
            out += tenths_text(record_word(record, member.offset));
            return;
        case SnapshotRule::counter: {
            const std::uint32_t joined = std::uint32_t{record_word(record, member.offset)} << 16 |
                                         record_word(record, member.offset + 2);
            out += Json::valueToString(static_cast<Json::LargestInt>(static_cast<std::int32_t>(joined)));
            return;
        }
        case SnapshotRule::update_time: {
            const ttime_t& stamp = record.update_time;
            std::string text;
            append_decimal(text, stamp.year);
            text += '-';
            append_decimal(text, stamp.month);
            text += '-';
            append_decimal(text, stamp.day);
            text += ' ';
            append_decimal(text, stamp.hour);
            text += ':';
            append_decimal(text, stamp.minute);
            text += ':';
            append_decimal(text, stamp.second);
            out += quote_(text);
            return;
        }
    }
}
