#include "tests/support/SimLauncher.h"

void start_test_sim(SimProcess& sim, SimProcess::Launch launch) {
    launch.program = VORLAN_SIM_PATH;
    std::string error;
    if (!sim.start(launch, error)) ADD_FAILURE() << "simulator did not start: " << error;
}

TestSim::TestSim(const std::vector<std::string>& args, const std::string& stderr_path) {
    Launch launch{VORLAN_SIM_PATH, args};
    launch.stderr_path = stderr_path;
    start_test_sim(*this, launch);
}
