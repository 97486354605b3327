#include "tests/bench/BenchHost.h"

BenchController::BenchController() {
    // Coil addresses and register numbers of the controller's map.
    for (std::size_t coil : {0u, 1u, 7u, 41u, 47u, 57u, 64u, 68u, 72u}) coils[coil] = 1;

    const struct {
        std::size_t address;
        std::uint16_t value;
    } kRegisters[] = {
        {7, 229},    {8, 231},   {9, 230},   {10, 398}, {11, 401},  {12, 399}, {13, 499},
        {14, 1234},  {15, 1198}, {16, 1251}, {17, 86},  {18, 1043}, {19, 62},  {20, 877},
        {23, 15012}, {24, 271},  {26, 45},   {29, 63},  {34, 9},    {40, 1},   {43, 1234},
        {44, 17},    {45, 42},   {47, 512},  {48, 1},   {49, 2345},
    };
    for (const auto& r : kRegisters) registers[r.address] = r.value;
}

void answer_reads(SPModbus& device, BenchSeam& seam, const BenchController& controller) {
    for (;;) {
        const BenchSeam::Read read = seam.take_pending_read();
        const auto count = static_cast<unsigned>(read.count);
        switch (read.kind) {
            case BenchSeam::Read::none:
                return;
            case BenchSeam::Read::bits:
                deliver_bits(device, controller.coils.data() + read.address, count);
                break;
            case BenchSeam::Read::registers:
                deliver_registers(device, controller.registers.data() + read.address, count);
                break;
        }
    }
}

void run_round(SPModbus& device, BenchSeam& seam, const BenchController& controller) {
    device.RefreshStatus();
    answer_reads(device, seam, controller);
}
