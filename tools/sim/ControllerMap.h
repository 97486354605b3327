#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// The genset controller's Modbus map as its documentation gives it: how many
// coils and holding registers it serves, which of them it documents (in the
// order the documentation lists them, which the record's bytes follow), the
// numbers of the ones the simulator's script drives, and the values of its
// enumerations. The simulator serves this map and the tests check the
// driver's records against it; the driver keeps its own poll plan, so a
// wrong plan row shows as a difference between the two.
namespace controller_map {

inline constexpr std::size_t kCoilCount = 80;
inline constexpr std::size_t kRegisterCount = 64;

// The documented coils, one record byte each, and the documented holding
// registers, one record word each (0-based protocol addresses).
inline constexpr int kDocumentedCoils[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 17, 19, 21, 23, 32, 33, 40, 41,
    42, 43, 47, 50, 51, 52, 56, 57, 59, 60, 64, 65, 66, 67, 68, 69, 72, 73, 74, 75, 76, 77};
inline constexpr int kDocumentedRegisters[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                               13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 26, 29, 34,
                                               36, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49};

// Coils by name.
enum Coil : int {
    common_alarm = 0,
    common_warning = 1,
    battery_under_voltage = 3,
    mains_on_load = 6,
    gen_on_load = 7,
    auto_mode = 41,
    genset_running = 47,
    oil_pressure_input = 50,
    start_relay_output = 56,
    fuel_relay_output = 57,
    programmable_output_1 = 59,
    programmable_output_2 = 60,
    mains_failure = 64,
    mains_normal = 65,
    no_mains = 68,
    gen_normal = 72,
};

// Holding registers by name; a counter is two registers, high word first.
enum Register : int {
    mains_ua = 0,
    mains_uab = 3,
    mains_freq = 6,
    gen_ua = 7,
    gen_uab = 10,
    gen_freq = 13,
    current_ia = 14,
    temp_sensor_value = 17,
    temp_sensor_resistance = 18,
    level_sensor_value = 19,
    level_sensor_resistance = 20,
    engine_speed = 23,
    battery_voltage = 24,
    active_power = 26,
    load_percent = 29,
    controller_state = 34,
    auto_run_state = 36,
    ats_state = 38,
    key_state = 39,
    mains_state = 40,
    run_hours_hi = 42,
    run_hours_lo = 43,
    run_minutes = 44,
    run_seconds = 45,
    start_count_hi = 46,
    start_count_lo = 47,
    energy_hi = 48,
    energy_lo = 49,
};

// Values of register controller_state.
enum ControllerState : std::uint16_t {
    standby = 0,
    preheat = 1,
    fuel_output = 2,
    crank = 3,
    safety_delay = 5,
    start_idle = 6,
    warm_up = 7,
    waiting_for_load = 8,
    normal_running = 9,
    high_speed_cooling = 10,
    stop_idle = 11,
    waiting_for_stop = 13,
};

// Values of register ats_state.
enum AtsState : std::uint16_t { gen_closed = 0, transfer_interval = 2, mains_closed = 3 };

// Values of register auto_run_state.
enum AutoRun : std::uint16_t { auto_start = 0, auto_stop = 1 };

inline constexpr int kFirstDocumentedCoil = kDocumentedCoils[0];
inline constexpr int kLastDocumentedRegister =
    kDocumentedRegisters[std::size(kDocumentedRegisters) - 1];

constexpr bool documented_register(std::size_t reg) {
    for (int documented : kDocumentedRegisters)
        if (static_cast<std::size_t>(documented) == reg) return true;
    return false;
}

constexpr bool ascending_within(const int* first, const int* last, std::size_t count) {
    for (const int* at = first; at != last; ++at)
        if (*at < 0 || static_cast<std::size_t>(*at) >= count || (at != first && at[-1] >= *at))
            return false;
    return true;
}
static_assert(ascending_within(std::begin(kDocumentedCoils), std::end(kDocumentedCoils),
                               kCoilCount));
static_assert(ascending_within(std::begin(kDocumentedRegisters), std::end(kDocumentedRegisters),
                               kRegisterCount));

}  // namespace controller_map
