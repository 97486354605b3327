// vorlan-sim: the genset controller as a Modbus RTU slave, with a scripted
// genset behind it and switchable faults, for tests and the bench.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>

#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimRun.h"

int main(int argc, char** argv) {
    // A parent that dies, even by SIGKILL, takes its simulator along: SIGTERM
    // ends it as a stop would. A parent that died before this goes too.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;
    SimOptions options;
    if (const auto done = parse_sim_command_line(argc, argv, options, std::cout, std::cerr))
        return *done;
    return run_simulator(std::move(options));
}
