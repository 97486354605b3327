#include "tools/history/MemberFormatter.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "tools/common/ValueText.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::size_t kWordValues = 1u << 16;

// jsoncpp writes a double in at most 24 characters ("%.17g" and ".0"); an
// int, a stamp field and the stamp's text have bounds of their own.
constexpr std::size_t kMaxNumber = 32;
constexpr std::size_t kMaxInt = 11;
constexpr std::size_t kMaxStamp = 5 + 5 * 4;  // "65535-255-255 255:255:255"

char* write_text(const std::string& text, char* out) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* write_decimal(unsigned value, char* out) {
    return std::to_chars(out, out + kMaxInt, value).ptr;
}

}  // namespace

MemberFormatter::MemberFormatter(Quote quote, Numbers numbers)
    : spelling_(numbers), numbers_(kWordValues), tenths_(kWordValues) {
    for (const SnapshotMember& member : kSnapshotMembers) {
        std::vector<std::string> quoted;
        for (std::size_t choice = 0; choice < text_choices(member); ++choice)
            quoted.push_back(quote(choice_text(member, choice)));
        texts_.push_back(std::move(quoted));
    }
    const std::string sample = "0-0 0:0";
    const std::string quoted_sample = quote(sample);
    open_quote_ = quoted_sample.substr(0, quoted_sample.find(sample));
    close_quote_ = quoted_sample.substr(open_quote_.size() + sample.size());
}

std::size_t MemberFormatter::max_size(std::size_t index) const {
    const SnapshotMember& member = kSnapshotMembers[index];
    switch (member.rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
        case SnapshotRule::enumeration: {
            std::size_t longest = 0;
            for (const std::string& text : texts_[index]) longest = std::max(longest, text.size());
            return longest;
        }
        case SnapshotRule::number:
        case SnapshotRule::tenths:
            return kMaxNumber;
        case SnapshotRule::counter:
            return kMaxInt;
        case SnapshotRule::update_time:
            return open_quote_.size() + kMaxStamp + close_quote_.size();
    }
    return 0;
}

const std::string& MemberFormatter::number_text(unsigned raw) {
    std::string& text = numbers_[raw];
    if (!text.empty()) return text;
    if (spelling_ == Numbers::as_tools) {
        char digits[value_text::kMaxWhole];
        text.assign(digits, value_text::write_whole(raw, digits));
    } else {
        text = Json::valueToString(static_cast<double>(static_cast<float>(raw)));
    }
    return text;
}

const std::string& MemberFormatter::tenths_text(unsigned raw) {
    std::string& text = tenths_[raw];
    if (!text.empty()) return text;
    const auto word = static_cast<std::uint16_t>(raw);
    text = spelling_ == Numbers::as_tools ? value_text::tenths(word)
                                          : Json::valueToString(static_cast<double>(tenths(word)));
    return text;
}

char* MemberFormatter::write(std::size_t index, const Vorlan_Data_t& record, char* out) {
    const SnapshotMember& member = kSnapshotMembers[index];
    switch (member.rule) {
        case SnapshotRule::alarm:
        case SnapshotRule::yes_no:
        case SnapshotRule::enumeration:
            return write_text(texts_[index][text_choice(member, record)], out);
        case SnapshotRule::number:
            return write_text(number_text(member.width == 1 ? record_byte(record, member.offset)
                                                            : record_word(record, member.offset)),
                              out);
        case SnapshotRule::tenths:
            return write_text(tenths_text(record_word(record, member.offset)), out);
        case SnapshotRule::counter:
            // jsoncpp writes an int as its plain decimal digits.
            return std::to_chars(out, out + kMaxInt,
                                 static_cast<std::int32_t>(record_counter(record, member.offset)))
                .ptr;
        case SnapshotRule::update_time: {
            const ttime_t& stamp = record.update_time;
            out = write_text(open_quote_, out);
            out = write_decimal(stamp.year, out);
            *out++ = '-';
            out = write_decimal(stamp.month, out);
            *out++ = '-';
            out = write_decimal(stamp.day, out);
            *out++ = ' ';
            out = write_decimal(stamp.hour, out);
            *out++ = ':';
            out = write_decimal(stamp.minute, out);
            *out++ = ':';
            out = write_decimal(stamp.second, out);
            return write_text(close_quote_, out);
        }
    }
    return out;
}
