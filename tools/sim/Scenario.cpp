#include "tools/sim/Scenario.h"

#include <iterator>

namespace sim {
namespace {

// A value that moves linearly across a phase, from its first second to its last.
struct Ramp {
    int from;
    int to;
};

using namespace controller_map;

struct Phase {
    const char* name;
    int seconds;
    std::uint16_t controller_state;
    std::uint16_t auto_run;
    std::uint16_t ats;
    bool mains_up;
    bool mains_on_load;
    bool gen_on_load;
    bool start_relay;
    bool fuel_relay;
    Ramp speed;    // 0.1 rpm
    Ramp gen_v;    // phase voltage, V
    Ramp gen_hz;   // 0.1 Hz
    Ramp battery;  // 0.1 V
    int load_percent;
};

// clang-format off
constexpr Phase kPhases[] = {
    // name              s   controller          auto        ats                mains  M-load G-load start  fuel   speed           gen V       gen Hz      battery     load
    {"mains_normal",     30, standby,            auto_stop,  mains_closed,      true,  true,  false, false, false, {0, 0},         {0, 0},     {0, 0},     {271, 271}, 0},
    {"mains_failed",     10, standby,            auto_start, mains_closed,      false, false, false, false, false, {0, 0},         {0, 0},     {0, 0},     {271, 264}, 0},
    {"preheat",           5, preheat,            auto_start, mains_closed,      false, false, false, false, false, {0, 0},         {0, 0},     {0, 0},     {262, 255}, 0},
    {"fuel_output",       5, fuel_output,        auto_start, mains_closed,      false, false, false, false, true,  {0, 0},         {0, 0},     {0, 0},     {255, 252}, 0},
    {"crank",             5, crank,              auto_start, mains_closed,      false, false, false, true,  true,  {1800, 2600},   {0, 0},     {0, 0},     {205, 215}, 0},
    {"safety_delay",     10, safety_delay,       auto_start, mains_closed,      false, false, false, false, true,  {3000, 9000},   {0, 120},   {100, 300}, {255, 275}, 0},
    {"start_idle",       10, start_idle,         auto_start, mains_closed,      false, false, false, false, true,  {9000, 9000},   {120, 140}, {300, 300}, {275, 278}, 0},
    {"warm_up",          15, warm_up,            auto_start, mains_closed,      false, false, false, false, true,  {9000, 15000},  {140, 230}, {300, 500}, {278, 280}, 0},
    {"waiting_for_load",  5, waiting_for_load,   auto_start, transfer_interval, false, false, false, false, true,  {15000, 15000}, {230, 230}, {500, 500}, {280, 280}, 0},
    {"on_load",          60, normal_running,     auto_start, gen_closed,        false, false, true,  false, true,  {15000, 15000}, {230, 230}, {500, 500}, {280, 280}, 64},
    {"mains_return",     30, normal_running,     auto_start, gen_closed,        true,  false, true,  false, true,  {15000, 15000}, {230, 230}, {500, 500}, {280, 280}, 64},
    {"transfer_back",     5, normal_running,     auto_stop,  transfer_interval, true,  false, false, false, true,  {15000, 15000}, {230, 230}, {500, 500}, {280, 280}, 0},
    {"cooling",          20, high_speed_cooling, auto_stop,  mains_closed,      true,  true,  false, false, true,  {15000, 15000}, {230, 230}, {500, 500}, {280, 279}, 0},
    {"stop_idle",        10, stop_idle,          auto_stop,  mains_closed,      true,  true,  false, false, true,  {15000, 9000},  {230, 140}, {500, 300}, {279, 278}, 0},
    {"waiting_for_stop", 10, waiting_for_stop,   auto_stop,  mains_closed,      true,  true,  false, false, false, {9000, 0},      {140, 0},   {300, 0},   {278, 271}, 0},
};
// clang-format on

constexpr long total_seconds() {
    long total = 0;
    for (const Phase& phase : kPhases) total += phase.seconds;
    return total;
}

constexpr bool phases_last_a_step() {
    for (const Phase& phase : kPhases)
        if (phase.seconds < 5) return false;
    return true;
}

constexpr long kCycleSeconds = total_seconds();
static_assert(phases_last_a_step(), "every phase must show at the default step of 5 s");

// Rated values behind the load percentage.
constexpr int kRatedCurrentDeciAmps = 2000;
constexpr int kRatedPowerKw = 120;

// The engine counts as running once it turns faster than the crank disconnect speed.
constexpr int kRunningSpeed = 3000;

// Registers the documentation leaves out carry a marker, so a read that
// strays into a gap shows at once.
constexpr std::uint16_t kGapMarker = 0xEE00;

int interpolate(Ramp ramp, long into, int seconds) {
    return ramp.from + static_cast<int>((ramp.to - ramp.from) * into / seconds);
}

// Three phases or three line pairs never read exactly alike.
void put_three(Image& image, std::size_t first, int value) {
    constexpr int kSpread[] = {0, 1, -1};
    for (std::size_t i = 0; i < 3; ++i)
        image.registers[first + i] = static_cast<std::uint16_t>(value > 0 ? value + kSpread[i] : 0);
}

void put_split(Image& image, std::size_t high, std::uint32_t value) {
    image.registers[high] = static_cast<std::uint16_t>(value >> 16);
    image.registers[high + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace

Scenario::Scenario(int step_seconds, long start_seconds)
    : step_seconds_(step_seconds), seconds_(start_seconds), phase_(phase_at(start_seconds)) {}

long Scenario::cycle_seconds() { return kCycleSeconds; }

std::size_t Scenario::phase_at(long seconds) const {
    long into = seconds % kCycleSeconds;
    std::size_t i = 0;
    while (into >= kPhases[i].seconds) into -= kPhases[i++].seconds;
    return i;
}

std::string_view Scenario::phase_name() const { return kPhases[phase_].name; }

void Scenario::advance() {
    const std::size_t before = phase_;
    seconds_ += step_seconds_;
    phase_ = phase_at(seconds_);
    const Image now = render();
    if (now.coils[genset_running]) run_seconds_ += static_cast<std::uint64_t>(step_seconds_);
    energy_kws_ += static_cast<std::uint64_t>(now.registers[active_power]) *
                   static_cast<std::uint64_t>(step_seconds_);
    if (phase_ != before && kPhases[phase_].controller_state == crank) ++starts_;
}

Image Scenario::render() const {
    const Phase& phase = kPhases[phase_];
    long into = seconds_ % kCycleSeconds;
    for (std::size_t i = 0; i < phase_; ++i) into -= kPhases[i].seconds;

    const int speed = interpolate(phase.speed, into, phase.seconds);
    const int gen_v = interpolate(phase.gen_v, into, phase.seconds);
    const int gen_hz = interpolate(phase.gen_hz, into, phase.seconds);
    const int battery = interpolate(phase.battery, into, phase.seconds);
    const int load = phase.gen_on_load ? phase.load_percent : 0;
    const bool running = speed >= kRunningSpeed;
    const bool battery_low = battery < 230;
    // Coolant warms with engine speed; the sensor is an NTC.
    const int coolant = 35 + speed * 47 / 15000;

    Image image;
    for (std::size_t r = 0; r < kRegisterCount; ++r)
        if (!documented_register(r))
            image.registers[r] = static_cast<std::uint16_t>(kGapMarker | r);

    auto& c = image.coils;
    c[common_alarm] = battery_low;
    c[common_warning] = battery_low;
    c[battery_under_voltage] = battery_low;
    c[mains_on_load] = phase.mains_on_load;
    c[gen_on_load] = phase.gen_on_load;
    c[auto_mode] = 1;
    c[genset_running] = running;
    c[oil_pressure_input] = !running;
    c[start_relay_output] = phase.start_relay;
    c[fuel_relay_output] = phase.fuel_relay;
    c[programmable_output_1] = phase.gen_on_load;
    c[programmable_output_2] = phase.mains_on_load;
    c[mains_failure] = !phase.mains_up;
    c[mains_normal] = phase.mains_up;
    c[no_mains] = !phase.mains_up;
    c[gen_normal] = gen_v >= 220 && gen_hz >= 490;

    auto& r = image.registers;
    put_three(image, mains_ua, phase.mains_up ? 230 : 0);
    put_three(image, mains_uab, phase.mains_up ? 398 : 0);
    r[mains_freq] = phase.mains_up ? 500 : 0;
    put_three(image, gen_ua, gen_v);
    put_three(image, gen_uab, gen_v * 1732 / 1000);
    r[gen_freq] = static_cast<std::uint16_t>(gen_hz);
    r[current_ia] = static_cast<std::uint16_t>(load * kRatedCurrentDeciAmps / 100);
    r[current_ia + 1] = static_cast<std::uint16_t>(load ? r[current_ia] + 6 : 0);
    r[current_ia + 2] = static_cast<std::uint16_t>(load ? r[current_ia] - 5 : 0);
    r[temp_sensor_value] = static_cast<std::uint16_t>(coolant);
    r[temp_sensor_resistance] = static_cast<std::uint16_t>(3000 - 30 * coolant);
    r[level_sensor_value] = 78;
    r[level_sensor_resistance] = 1105;
    r[engine_speed] = static_cast<std::uint16_t>(speed);
    r[battery_voltage] = static_cast<std::uint16_t>(battery);
    r[active_power] = static_cast<std::uint16_t>(load * kRatedPowerKw / 100);
    r[load_percent] = static_cast<std::uint16_t>(load);
    r[controller_state] = phase.controller_state;
    r[auto_run_state] = phase.auto_run;
    r[ats_state] = phase.ats;
    r[key_state] = 0;
    r[mains_state] = phase.mains_up ? 0 : 1;
    put_split(image, run_hours_hi, static_cast<std::uint32_t>(run_seconds_ / 3600));
    r[run_minutes] = static_cast<std::uint16_t>(run_seconds_ / 60 % 60);
    r[run_seconds] = static_cast<std::uint16_t>(run_seconds_ % 60);
    put_split(image, start_count_hi, starts_);
    put_split(image, energy_hi, static_cast<std::uint32_t>(energy_kws_ / 3600));
    return image;
}

}  // namespace sim
