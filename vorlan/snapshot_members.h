#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/record_fields.h"
#include "vorlan/signal_names.h"
#include "vorlan/table_checks.h"

// The status snapshot: one row per top-level member, in the order the
// rebuild writes them. The rule says how the member's value is made from its
// record field.
enum class SnapshotRule {
    alarm,        // "告警"/"正常", plus a bool flag of the same key in "AlertArray"
    yes_no,       // "是"/"否", "无效值" for anything but 0 and 1
    number,       // the unsigned byte or word as a double
    tenths,       // the word / 10 in single precision, widened to double
    counter,      // high and low word joined into a signed 32-bit int
    enumeration,  // a text of the member's table, "无效值" outside it
    update_time,  // the record's time stamp as "Y-M-D h:m:s"
};

namespace snapshot_text {
inline constexpr char alarm_on[] = "告警";
inline constexpr char alarm_off[] = "正常";
inline constexpr char yes[] = "是";
inline constexpr char no[] = "否";
inline constexpr char invalid[] = "无效值";
// Despite its name this member is a JSON object, keyed by signal name. It sits at the top level
// beside the signals, so no signal may have the same text; the uniqueness check below covers only
// the rows.
inline constexpr char alert_array[] = "AlertArray";
}  // namespace snapshot_text

// Texts of an enumerated register, indexed by its value; a null entry has no
// text of its own.
struct EnumTexts {
    // Points at a constant array with static lifetime; nothing is owned or freed.
    const char* const* texts;
    std::size_t count;

    // The bound is tested before the entry is read, so a register value of 65535 is harmless. With
    // the ATS table, 3 gives "市电合闸", while 1 (a null entry) and 5 (past the end) both give "无效值".
    constexpr const char* text(unsigned value) const {
        return value < count && texts[value] ? texts[value] : snapshot_text::invalid;
    }
};

// Position is meaning: 0 is "待机", 9 is "正常运行" and 14, the last, is "停机失败". Inserting a text in the
// middle shifts every state after it.
inline constexpr const char* kControllerStateTexts[] = {
    "待机",     "预热",     "燃油输出", "起动",     "起动间隔", "安全延时", "开机怠速", "高速暖机",
    "等待帯载", "正常运行", "高速散热", "停机怠速", "得电停机", "等待停稳", "停机失败",
};
inline constexpr const char* kAutoRunStateTexts[] = {"开机", "停机", "无延时"};
// The null holds the place of value 1, so that "转换间隔" stays at 2. Leaving it out would move the
// later texts down by one.
inline constexpr const char* kAtsStateTexts[] = {"发电合闸", nullptr, "转换间隔", "市电合闸",
                                                 "无延时"};
inline constexpr const char* kMainsStateTexts[] = {"正常", "异常", "无延时"};

// The count is taken from the array, so a text appended there is picked up without another edit.
// Rows store the address of these objects.
inline constexpr EnumTexts kControllerState{kControllerStateTexts,
                                            std::size(kControllerStateTexts)};
inline constexpr EnumTexts kAutoRunState{kAutoRunStateTexts, std::size(kAutoRunStateTexts)};
inline constexpr EnumTexts kAtsState{kAtsStateTexts, std::size(kAtsStateTexts)};
inline constexpr EnumTexts kMainsState{kMainsStateTexts, std::size(kMainsStateTexts)};

// One row of the table. Rows come from the macros below, which take offset and width from the same
// field so that the two cannot disagree.
struct SnapshotMember {
    const char* key;
    SnapshotRule rule;
    std::size_t offset;
    // Chooses between a byte and a word read for the number rule, and lets the tiling check step
    // from row to row.
    std::size_t width;  // bytes of the field; 4 for a counter's two words
    // Set for enumeration rows only; the other rules never look at it.
    const EnumTexts* texts = nullptr;
};

// Row macros keep the form of the rows they make.
// clang-format off
#define VORLAN_MEMBER(field, rule) \
    {signal_name::field, SnapshotRule::rule, VORLAN_FIELD(field), sizeof(Vorlan_Data_t::field)}
// The table is passed by address, so it must be one of the EnumTexts constants above, not a bare
// array of texts.
#define VORLAN_ENUM_MEMBER(field, table)                                                       \
    {signal_name::field, SnapshotRule::enumeration, VORLAN_FIELD(field),                       \
     sizeof(Vorlan_Data_t::field), &table}
// The offset is that of the high word, and the width of 4 is written out because it spans two
// fields. The low word is not named here; it is read at offset + 2, which the assertions at the
// end guarantee.
#define VORLAN_COUNTER(name) {signal_name::name, SnapshotRule::counter, VORLAN_FIELD(name##_hi), 4}
// clang-format on

inline constexpr SnapshotMember kSnapshotMembers[] = {
    VORLAN_MEMBER(common_alarm, alarm),
    VORLAN_MEMBER(common_warning, alarm),
    VORLAN_MEMBER(common_shutdown, alarm),
    VORLAN_MEMBER(battery_under_voltage, alarm),
    VORLAN_MEMBER(battery_over_voltage, alarm),
    VORLAN_MEMBER(fuel_level_low, alarm),
    VORLAN_MEMBER(mains_on_load, alarm),
    VORLAN_MEMBER(gen_on_load, alarm),
    VORLAN_MEMBER(gen_over_current_shutdown, alarm),
    VORLAN_MEMBER(input_shutdown, alarm),
    VORLAN_MEMBER(gen_over_freq_shutdown, alarm),
    VORLAN_MEMBER(gen_under_freq_shutdown, alarm),
    VORLAN_MEMBER(gen_over_voltage_shutdown, alarm),
    VORLAN_MEMBER(gen_under_voltage_shutdown, alarm),
    VORLAN_MEMBER(start_failure, alarm),
    VORLAN_MEMBER(low_oil_pressure_shutdown, alarm),
    VORLAN_MEMBER(high_temp_shutdown, alarm),
    VORLAN_MEMBER(low_level_shutdown, alarm),
    VORLAN_MEMBER(stop_failure, alarm),
    VORLAN_MEMBER(gen_over_current_warning, alarm),
    VORLAN_MEMBER(manual_mode, yes_no),
    VORLAN_MEMBER(auto_mode, yes_no),
    VORLAN_MEMBER(stop_mode, yes_no),
    VORLAN_MEMBER(test_mode, yes_no),
    VORLAN_MEMBER(genset_running, yes_no),
    VORLAN_MEMBER(oil_pressure_input, number),
    VORLAN_MEMBER(programmable_input, number),
    VORLAN_MEMBER(remote_start_input, number),
    VORLAN_MEMBER(start_relay_output, number),
    VORLAN_MEMBER(fuel_relay_output, number),
    VORLAN_MEMBER(programmable_output_1, number),
    VORLAN_MEMBER(programmable_output_2, number),
    VORLAN_MEMBER(mains_failure, yes_no),
    VORLAN_MEMBER(mains_normal, yes_no),
    VORLAN_MEMBER(mains_over_voltage, yes_no),
    VORLAN_MEMBER(mains_under_voltage, yes_no),
    VORLAN_MEMBER(no_mains, yes_no),
    VORLAN_MEMBER(mains_phase_loss, yes_no),
    VORLAN_MEMBER(gen_normal, number),
    VORLAN_MEMBER(gen_over_voltage, alarm),
    VORLAN_MEMBER(gen_under_voltage, alarm),
    VORLAN_MEMBER(gen_over_freq, alarm),
    VORLAN_MEMBER(gen_under_freq, alarm),
    VORLAN_MEMBER(gen_over_current, alarm),
    VORLAN_MEMBER(mains_ua, number),
    VORLAN_MEMBER(mains_ub, number),
    VORLAN_MEMBER(mains_uc, number),
    VORLAN_MEMBER(mains_uab, number),
    VORLAN_MEMBER(mains_ubc, number),
    VORLAN_MEMBER(mains_uca, number),
    VORLAN_MEMBER(mains_freq, tenths),
    VORLAN_MEMBER(gen_ua, number),
    VORLAN_MEMBER(gen_ub, number),
    VORLAN_MEMBER(gen_uc, number),
    VORLAN_MEMBER(gen_uab, number),
    VORLAN_MEMBER(gen_ubc, number),
    VORLAN_MEMBER(gen_uca, number),
    VORLAN_MEMBER(gen_freq, tenths),
    VORLAN_MEMBER(current_ia, tenths),
    VORLAN_MEMBER(current_ib, tenths),
    VORLAN_MEMBER(current_ic, tenths),
    VORLAN_MEMBER(temp_sensor_value, number),
    VORLAN_MEMBER(temp_sensor_resistance, tenths),
    VORLAN_MEMBER(level_sensor_value, number),
    VORLAN_MEMBER(level_sensor_resistance, tenths),
    VORLAN_MEMBER(engine_speed, tenths),
    VORLAN_MEMBER(battery_voltage, tenths),
    VORLAN_MEMBER(active_power, number),
    VORLAN_MEMBER(load_percent, number),
    VORLAN_ENUM_MEMBER(controller_state, kControllerState),
    VORLAN_ENUM_MEMBER(auto_run_state, kAutoRunState),
    VORLAN_ENUM_MEMBER(ats_state, kAtsState),
    VORLAN_MEMBER(key_state, number),
    VORLAN_ENUM_MEMBER(mains_state, kMainsState),
    VORLAN_COUNTER(run_hours),
    VORLAN_MEMBER(run_minutes, number),
    VORLAN_MEMBER(run_seconds, number),
    VORLAN_COUNTER(start_count),
    VORLAN_COUNTER(energy),
    VORLAN_MEMBER(update_time, update_time),
};

#undef VORLAN_MEMBER
#undef VORLAN_ENUM_MEMBER
#undef VORLAN_COUNTER

// What a text member shows, by one count of its texts: an alarm's off then
// on, a yes/no's no, yes, then invalid for any other byte, an enumeration's
// table then invalid for a value outside it. The rebuild and any renderer of
// a stored record pick by these, so the rule is written once.
constexpr std::size_t text_choices(const SnapshotMember& member) {
    switch (member.rule) {
        case SnapshotRule::alarm:
            return 2;
        case SnapshotRule::yes_no:
            return 3;
        case SnapshotRule::enumeration:
            return member.texts->count + 1;
        case SnapshotRule::number:
        case SnapshotRule::tenths:
        case SnapshotRule::counter:
        case SnapshotRule::update_time:
            break;
    }
    return 0;
}

constexpr const char* choice_text(const SnapshotMember& member, std::size_t choice) {
    switch (member.rule) {
        case SnapshotRule::alarm:
            return choice ? snapshot_text::alarm_on : snapshot_text::alarm_off;
        case SnapshotRule::yes_no:
            if (choice == 0) return snapshot_text::no;
            return choice == 1 ? snapshot_text::yes : snapshot_text::invalid;
        case SnapshotRule::enumeration:
            return member.texts->text(static_cast<unsigned>(choice));
        case SnapshotRule::number:
        case SnapshotRule::tenths:
        case SnapshotRule::counter:
        case SnapshotRule::update_time:
            break;
    }
    return "";
}

inline std::size_t text_choice(const SnapshotMember& member, const Vorlan_Data_t& record) {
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

// The text a text member shows for the record.
inline const char* member_text(const SnapshotMember& member, const Vorlan_Data_t& record) {
    return choice_text(member, text_choice(member, record));
}

namespace snapshot_member_checks {

constexpr std::size_t count_of(SnapshotRule rule) {
    std::size_t n = 0;
    for (const SnapshotMember& m : kSnapshotMembers) n += m.rule == rule;
    return n;
}

// Every byte from the first coil to the end of the time stamp is shown once.
constexpr bool members_tile_record() {
    // Each row must start where the previous one ended. After common_alarm, one byte wide, the
    // next row has to sit one byte further on; a counter moves the position by 4, over both of its
    // words. A swapped, missing or repeated row fails, and so does a padding byte between fields.
    std::size_t next = offsetof(Vorlan_Data_t, common_alarm);
    for (const SnapshotMember& m : kSnapshotMembers) {
        if (m.offset != next) return false;
        next += m.width;
    }
    // Ending at the record's full size also rules out trailing padding and a field added after the
    // time stamp without a row.
    return next == sizeof(Vorlan_Data_t);
}

// Guards the reads in member_value, which trusts the rule for the size of the access. A tenths
// rule on a one-byte field, for instance, would take in the neighbouring byte as well.
constexpr bool rules_fit_widths() {
    for (const SnapshotMember& m : kSnapshotMembers) {
        switch (m.rule) {
            case SnapshotRule::alarm:
            case SnapshotRule::yes_no:
                if (m.width != 1) return false;
                break;
            // The only rule that allows two widths, because its conversion picks the byte or word
            // read by width.
            case SnapshotRule::number:
                if (m.width != 1 && m.width != 2) return false;
                break;
            case SnapshotRule::tenths:
                if (m.width != 2) return false;
                break;
            case SnapshotRule::enumeration:
                // The conversion dereferences texts without a test, so a missing table has to be
                // caught here.
                if (m.width != 2 || m.texts == nullptr) return false;
                break;
            // The macro always writes 4, so this catches only a counter row made another way;
            // whether the words are adjacent is asserted separately.
            case SnapshotRule::counter:
                if (m.width != 4) return false;
                break;
            case SnapshotRule::update_time:
                if (m.width != sizeof(ttime_t)) return false;
                break;
        }
    }
    return true;
}

// 44 coil bytes, 35 register members and the time stamp.
static_assert(std::size(kSnapshotMembers) == 80);
static_assert(count_of(SnapshotRule::alarm) == 25, "one AlertArray flag per alarm member");
// Keys are wrapped in string_view to compare their characters; bare pointers would compare
// addresses. With a duplicate key, the later row would overwrite the earlier one's value in the
// JSON object.
static_assert(unique_by(kSnapshotMembers,
                        [](const SnapshotMember& m) { return std::string_view(m.key); }),
              "one member per key");
static_assert(members_tile_record());
static_assert(rules_fit_widths());
// Tiling alone would still pass if a high and low word traded places with another field of equal
// size, so each pair's order is fixed here.
static_assert(VORLAN_FIELD(run_hours_lo) == VORLAN_FIELD(run_hours_hi) + 2);
static_assert(VORLAN_FIELD(start_count_lo) == VORLAN_FIELD(start_count_hi) + 2);
static_assert(VORLAN_FIELD(energy_lo) == VORLAN_FIELD(energy_hi) + 2);

}  // namespace snapshot_member_checks
