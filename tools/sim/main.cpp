// vorlan-sim: the genset controller as a Modbus RTU slave, with a scripted
// genset behind it and switchable faults, for tests and the bench.
#include <iostream>

#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimRun.h"

int main(int argc, char** argv) {
    SimOptions options;
    if (const auto done = parse_sim_command_line(argc, argv, options, std::cout, std::cerr))
        return *done;
    return run_simulator(std::move(options));
}
