#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// The controller's state after one complete poll round. The host stores and
// forwards it as raw bytes and may hand it back at start-up, so every byte
// keeps its place: one byte per coil, one little-endian word per register.
#pragma pack(push, 1)
struct Vorlan_Data_t {
    std::uint32_t data_id;

    std::uint8_t common_alarm;                // coil 0
    std::uint8_t common_warning;              // coil 1
    std::uint8_t common_shutdown;             // coil 2
    std::uint8_t battery_under_voltage;       // coil 3
    std::uint8_t battery_over_voltage;        // coil 4
    std::uint8_t fuel_level_low;              // coil 5
    std::uint8_t mains_on_load;               // coil 6
    std::uint8_t gen_on_load;                 // coil 7
    std::uint8_t gen_over_current_shutdown;   // coil 10
    std::uint8_t input_shutdown;              // coil 11
    std::uint8_t gen_over_freq_shutdown;      // coil 12
    std::uint8_t gen_under_freq_shutdown;     // coil 13
    std::uint8_t gen_over_voltage_shutdown;   // coil 14
    std::uint8_t gen_under_voltage_shutdown;  // coil 15
    std::uint8_t start_failure;               // coil 17
    std::uint8_t low_oil_pressure_shutdown;   // coil 19
    std::uint8_t high_temp_shutdown;          // coil 21
    std::uint8_t low_level_shutdown;          // coil 23
    std::uint8_t stop_failure;                // coil 32
    std::uint8_t gen_over_current_warning;    // coil 33
    std::uint8_t manual_mode;                 // coil 40
    std::uint8_t auto_mode;                   // coil 41
    std::uint8_t stop_mode;                   // coil 42
    std::uint8_t test_mode;                   // coil 43
    std::uint8_t genset_running;              // coil 47
    std::uint8_t oil_pressure_input;          // coil 50
    std::uint8_t programmable_input;          // coil 51
    std::uint8_t remote_start_input;          // coil 52
    std::uint8_t start_relay_output;          // coil 56
    std::uint8_t fuel_relay_output;           // coil 57
    std::uint8_t programmable_output_1;       // coil 59
    std::uint8_t programmable_output_2;       // coil 60
    std::uint8_t mains_failure;               // coil 64
    std::uint8_t mains_normal;                // coil 65
    std::uint8_t mains_over_voltage;          // coil 66
    std::uint8_t mains_under_voltage;         // coil 67
    std::uint8_t no_mains;                    // coil 68
    std::uint8_t mains_phase_loss;            // coil 69
    std::uint8_t gen_normal;                  // coil 72
    std::uint8_t gen_over_voltage;            // coil 73
    std::uint8_t gen_under_voltage;           // coil 74
    std::uint8_t gen_over_freq;               // coil 75
    std::uint8_t gen_under_freq;              // coil 76
    std::uint8_t gen_over_current;            // coil 77

    std::uint16_t mains_ua;                 // register 0
    std::uint16_t mains_ub;                 // register 1
    std::uint16_t mains_uc;                 // register 2
    std::uint16_t mains_uab;                // register 3
    std::uint16_t mains_ubc;                // register 4
    std::uint16_t mains_uca;                // register 5
    std::uint16_t mains_freq;               // register 6, tenths of Hz
    std::uint16_t gen_ua;                   // register 7
    std::uint16_t gen_ub;                   // register 8
    std::uint16_t gen_uc;                   // register 9
    std::uint16_t gen_uab;                  // register 10
    std::uint16_t gen_ubc;                  // register 11
    std::uint16_t gen_uca;                  // register 12
    std::uint16_t gen_freq;                 // register 13, tenths of Hz
    std::uint16_t current_ia;               // register 14, tenths of A
    std::uint16_t current_ib;               // register 15, tenths of A
    std::uint16_t current_ic;               // register 16, tenths of A
    std::uint16_t temp_sensor_value;        // register 17
    std::uint16_t temp_sensor_resistance;   // register 18, tenths
    std::uint16_t level_sensor_value;       // register 19
    std::uint16_t level_sensor_resistance;  // register 20, tenths
    std::uint16_t engine_speed;             // register 23, tenths
    std::uint16_t battery_voltage;          // register 24, tenths of V
    std::uint16_t active_power;             // register 26
    std::uint16_t load_percent;             // register 29
    std::uint16_t controller_state;         // register 34
    std::uint16_t auto_run_state;           // register 36
    std::uint16_t ats_state;                // register 38
    std::uint16_t key_state;                // register 39
    std::uint16_t mains_state;              // register 40
    std::uint16_t run_hours_hi;             // register 42
    std::uint16_t run_hours_lo;             // register 43
    std::uint16_t run_minutes;              // register 44
    std::uint16_t run_seconds;              // register 45
    std::uint16_t start_count_hi;           // register 46
    std::uint16_t start_count_lo;           // register 47
    std::uint16_t energy_hi;                // register 48
    std::uint16_t energy_lo;                // register 49

    ttime_t update_time;
};
#pragma pack(pop)

static_assert(sizeof(Vorlan_Data_t) == 131, "stored records are 131 bytes");
static_assert(offsetof(Vorlan_Data_t, data_id) == 0);
static_assert(offsetof(Vorlan_Data_t, common_alarm) == 4);
static_assert(offsetof(Vorlan_Data_t, gen_over_current) == 47);
static_assert(offsetof(Vorlan_Data_t, mains_ua) == 48);
static_assert(offsetof(Vorlan_Data_t, gen_ua) == 62);
static_assert(offsetof(Vorlan_Data_t, gen_freq) == 74);
static_assert(offsetof(Vorlan_Data_t, engine_speed) == 90);
static_assert(offsetof(Vorlan_Data_t, battery_voltage) == 92);
static_assert(offsetof(Vorlan_Data_t, controller_state) == 98);
static_assert(offsetof(Vorlan_Data_t, mains_state) == 106);
static_assert(offsetof(Vorlan_Data_t, run_hours_hi) == 108);
static_assert(offsetof(Vorlan_Data_t, energy_lo) == 122);
static_assert(offsetof(Vorlan_Data_t, update_time) == 124);
