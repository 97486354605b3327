#pragma once

#include <string_view>

#include "tools/report/TableChecks.h"
#include "vorlan/signal_names.h"

// The unit of each signal that has one, as the controller's values are shown
// (tenths already divided). Signals not listed are counts, states or codes.
struct SignalUnit {
    const char* key;
    const char* unit;
};

inline constexpr SignalUnit kSignalUnits[] = {
    {signal_name::mains_ua, "V"},
    {signal_name::mains_ub, "V"},
    {signal_name::mains_uc, "V"},
    {signal_name::mains_uab, "V"},
    {signal_name::mains_ubc, "V"},
    {signal_name::mains_uca, "V"},
    {signal_name::mains_freq, "Hz"},
    {signal_name::gen_ua, "V"},
    {signal_name::gen_ub, "V"},
    {signal_name::gen_uc, "V"},
    {signal_name::gen_uab, "V"},
    {signal_name::gen_ubc, "V"},
    {signal_name::gen_uca, "V"},
    {signal_name::gen_freq, "Hz"},
    {signal_name::current_ia, "A"},
    {signal_name::current_ib, "A"},
    {signal_name::current_ic, "A"},
    {signal_name::temp_sensor_resistance, "Ω"},
    {signal_name::level_sensor_resistance, "Ω"},
    {signal_name::engine_speed, "rpm"},
    {signal_name::battery_voltage, "V"},
    {signal_name::active_power, "kW"},
    {signal_name::load_percent, "%"},
    {signal_name::run_hours, "h"},
    {signal_name::run_minutes, "min"},
    {signal_name::run_seconds, "s"},
    {signal_name::energy, "kWh"},
};

// The unit of a signal, "" for one without.
constexpr std::string_view signal_unit(std::string_view key) {
    for (const SignalUnit& row : kSignalUnits)
        if (key == row.key) return row.unit;
    return {};
}

static_assert(table_checks::unique(kSignalUnits, &SignalUnit::key));
