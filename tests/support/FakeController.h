#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/SPModbus.h"
#include "tests/support/RecordingSeam.h"
#include "tools/sim/ControllerMap.h"

// The controller's coils and holding registers, as a test wants them served.
struct ControllerMap {
    std::array<std::uint8_t, controller_map::kCoilCount> coils{};
    std::array<std::uint16_t, controller_map::kRegisterCount> registers{};
};

// Plays the host's Modbus layer for a device on a RecordingSeam: answers the
// read in flight from the map, again and again, until no read is pending or
// `max_answers` were given. Returns what process_payload returned each time.
std::vector<int> answer_reads(SPModbus& device, RecordingSeam& seam, const ControllerMap& map,
                              int max_answers = 1000);

// One whole round: RefreshStatus, then every answer from the map.
std::vector<int> run_round(SPModbus& device, RecordingSeam& seam, const ControllerMap& map);
