#pragma once

#include <cstddef>
#include <iterator>

#include "host/SPModbus.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/record_fields.h"

// One poll round: 22 reads chained answer by answer. Row i is read by the
// request tagged kFirstPollTag + i, and its answer lands at `offset` in the
// record, one byte per coil or one word per register.
enum class AnswerKind { bits, registers };

struct PollStep {
    AnswerKind kind;
    int address;
    int count;
    std::size_t offset;

    constexpr std::size_t width() const { return kind == AnswerKind::bits ? 1 : 2; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(count) * width(); }
};

inline constexpr int kFirstPollTag = 11;

inline constexpr PollStep kPollPlan[] = {
    {AnswerKind::bits, 0, 8, VORLAN_FIELD(common_alarm)},
    {AnswerKind::bits, 10, 6, VORLAN_FIELD(gen_over_current_shutdown)},
    {AnswerKind::bits, 17, 1, VORLAN_FIELD(start_failure)},
    {AnswerKind::bits, 19, 1, VORLAN_FIELD(low_oil_pressure_shutdown)},
    {AnswerKind::bits, 21, 1, VORLAN_FIELD(high_temp_shutdown)},
    {AnswerKind::bits, 23, 1, VORLAN_FIELD(low_level_shutdown)},
    {AnswerKind::bits, 32, 2, VORLAN_FIELD(stop_failure)},
    {AnswerKind::bits, 40, 4, VORLAN_FIELD(manual_mode)},
    {AnswerKind::bits, 47, 1, VORLAN_FIELD(genset_running)},
    {AnswerKind::bits, 50, 3, VORLAN_FIELD(oil_pressure_input)},
    {AnswerKind::bits, 56, 2, VORLAN_FIELD(start_relay_output)},
    {AnswerKind::bits, 59, 2, VORLAN_FIELD(programmable_output_1)},
    {AnswerKind::bits, 64, 6, VORLAN_FIELD(mains_failure)},
    {AnswerKind::bits, 72, 6, VORLAN_FIELD(gen_normal)},
    {AnswerKind::registers, 0, 21, VORLAN_FIELD(mains_ua)},
    {AnswerKind::registers, 23, 2, VORLAN_FIELD(engine_speed)},
    {AnswerKind::registers, 26, 1, VORLAN_FIELD(active_power)},
    {AnswerKind::registers, 29, 1, VORLAN_FIELD(load_percent)},
    {AnswerKind::registers, 34, 1, VORLAN_FIELD(controller_state)},
    {AnswerKind::registers, 36, 1, VORLAN_FIELD(auto_run_state)},
    {AnswerKind::registers, 38, 3, VORLAN_FIELD(ats_state)},
    {AnswerKind::registers, 42, 8, VORLAN_FIELD(run_hours_hi)},
};

inline constexpr int kPollSteps = static_cast<int>(std::size(kPollPlan));
inline constexpr int kLastPollTag = kFirstPollTag + kPollSteps - 1;

namespace poll_plan_checks {

constexpr int count_of(AnswerKind kind) {
    int n = 0;
    for (const PollStep& step : kPollPlan) n += step.kind == kind;
    return n;
}

// Blocks follow each other without gap or overlap, from the first coil byte
// to the time stamp, so every polled byte is written exactly once a round.
constexpr bool blocks_tile_record() {
    std::size_t next = offsetof(Vorlan_Data_t, common_alarm);
    for (const PollStep& step : kPollPlan) {
        if (step.offset != next || step.count < 1) return false;
        next += step.size();
    }
    return next == offsetof(Vorlan_Data_t, update_time);
}

// Registers never precede coils in the record, so widths match the fields.
constexpr bool kinds_match_fields() {
    for (const PollStep& step : kPollPlan) {
        const bool in_coils = step.offset < offsetof(Vorlan_Data_t, mains_ua);
        if (in_coils != (step.kind == AnswerKind::bits)) return false;
    }
    return true;
}

constexpr bool answers_fit_host_tables() {
    for (const PollStep& step : kPollPlan) {
        const unsigned limit =
            step.kind == AnswerKind::bits ? SPModbus::kMaxReadBits : SPModbus::kMaxReadRegisters;
        if (static_cast<unsigned>(step.count) > limit) return false;
    }
    return true;
}

static_assert(kPollSteps == 22);
static_assert(count_of(AnswerKind::bits) == 14);
static_assert(count_of(AnswerKind::registers) == 8);
static_assert(blocks_tile_record());
static_assert(kinds_match_fields());
static_assert(answers_fit_host_tables());

}  // namespace poll_plan_checks
