#pragma once

#include <cstddef>
#include <iterator>

#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/record_fields.h"
#include "vorlan/signal_names.h"
#include "vorlan/table_checks.h"

// The bits reported to the host's threshold engine after each round, in
// report order. A row names its record field once: the signal name is the
// field's own.
struct AlarmRow {
    std::size_t offset;
    const char* signal;
    const char* code;
};

inline constexpr char kAlarmCode[] = "2580";
inline constexpr char kRunningCode[] = "05009";

// A row macro reads best on one line, as the rows do.
// clang-format off
#define VORLAN_ALARM(field, code) {VORLAN_FIELD(field), signal_name::field, code}
// clang-format on

inline constexpr AlarmRow kAlarmRows[] = {
    VORLAN_ALARM(common_alarm, kAlarmCode),
    VORLAN_ALARM(common_warning, kAlarmCode),
    VORLAN_ALARM(common_shutdown, kAlarmCode),
    VORLAN_ALARM(battery_under_voltage, kAlarmCode),
    VORLAN_ALARM(battery_over_voltage, kAlarmCode),
    VORLAN_ALARM(fuel_level_low, kAlarmCode),
    VORLAN_ALARM(mains_on_load, kAlarmCode),
    VORLAN_ALARM(gen_on_load, kAlarmCode),
    VORLAN_ALARM(gen_over_current_shutdown, kAlarmCode),
    VORLAN_ALARM(input_shutdown, kAlarmCode),
    VORLAN_ALARM(gen_over_freq_shutdown, kAlarmCode),
    VORLAN_ALARM(gen_under_freq_shutdown, kAlarmCode),
    VORLAN_ALARM(gen_over_voltage_shutdown, kAlarmCode),
    VORLAN_ALARM(gen_under_voltage_shutdown, kAlarmCode),
    VORLAN_ALARM(start_failure, kAlarmCode),
    VORLAN_ALARM(low_oil_pressure_shutdown, kAlarmCode),
    VORLAN_ALARM(high_temp_shutdown, kAlarmCode),
    VORLAN_ALARM(low_level_shutdown, kAlarmCode),
    VORLAN_ALARM(stop_failure, kAlarmCode),
    VORLAN_ALARM(gen_over_current_warning, kAlarmCode),
    VORLAN_ALARM(manual_mode, kAlarmCode),
    VORLAN_ALARM(genset_running, kRunningCode),
    VORLAN_ALARM(mains_failure, kAlarmCode),
    VORLAN_ALARM(mains_over_voltage, kAlarmCode),
    VORLAN_ALARM(mains_under_voltage, kAlarmCode),
    VORLAN_ALARM(no_mains, kAlarmCode),
    VORLAN_ALARM(mains_phase_loss, kAlarmCode),
    VORLAN_ALARM(gen_over_voltage, kAlarmCode),
    VORLAN_ALARM(gen_under_voltage, kAlarmCode),
    VORLAN_ALARM(gen_over_freq, kAlarmCode),
    VORLAN_ALARM(gen_under_freq, kAlarmCode),
    VORLAN_ALARM(gen_over_current, kAlarmCode),
};

#undef VORLAN_ALARM

namespace alarm_row_checks {

constexpr bool all_rows_are_coil_bytes() {
    for (const AlarmRow& row : kAlarmRows)
        if (row.offset < offsetof(Vorlan_Data_t, common_alarm) ||
            row.offset >= offsetof(Vorlan_Data_t, mains_ua))
            return false;
    return true;
}

static_assert(std::size(kAlarmRows) == 32);
static_assert(all_rows_are_coil_bytes());
static_assert(unique_by(kAlarmRows, [](const AlarmRow& row) { return row.offset; }),
              "each bit is reported once");

}  // namespace alarm_row_checks
