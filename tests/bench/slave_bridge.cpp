// Several controllers on one pty, each a single-slave simulator of its own:
// the line the bench host polls with --slave 1,2,4 while the simulator
// serves one slave only. Prints "PTY <path>" and runs until SIGINT or
// SIGTERM, then stops the simulators by pid.
//
//   slave_bridge SIM SLAVES [--dies SLAVE:REQUESTS] [-- SIM-ARGS...]
//
// Each simulator runs as SIM --pty --slave N --seed N SIM-ARGS; a slave that
// dies is handed REQUESTS requests and none after them.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SlaveBridge.h"
#include "tools/common/SimProcess.h"
#include "tools/line/SlaveList.h"

using line::parse_slave_list;
using line::slave_list_problem;

int main(int argc, char** argv) {
    if (argc < 3 || !slave_list_problem(argv[2]).empty()) {
        std::fprintf(stderr, "usage: slave_bridge SIM SLAVES [--dies SLAVE:REQUESTS] [-- ARGS]\n");
        return 2;
    }
    std::map<int, std::uint64_t> dies;
    std::vector<std::string> sim_args;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dies" && i + 1 < argc) {
            const std::string slave_after = argv[++i];
            const auto colon = slave_after.find(':');
            if (colon == std::string::npos) return 2;
            dies[std::atoi(slave_after.substr(0, colon).c_str())] =
                std::strtoull(slave_after.c_str() + colon + 1, nullptr, 10);
        } else if (arg == "--") {
            sim_args.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<std::unique_ptr<SimProcess>> sims;
    std::map<int, std::string> served;
    for (int slave : parse_slave_list(argv[2])) {
        const std::string n = std::to_string(slave);
        SimProcess::Launch launch{argv[1], {"--slave", n, "--seed", n}};
        launch.args.insert(launch.args.end(), sim_args.begin(), sim_args.end());
        sims.push_back(std::make_unique<SimProcess>());
        std::string error;
        if (!sims.back()->start(launch, error)) {
            std::fprintf(stderr, "slave_bridge: slave %d: %s\n", slave, error.c_str());
            return 1;
        }
        served[slave] = sims.back()->pty();
    }
    const SlaveBridge bridge(served, dies);
    if (bridge.pty().empty()) return 1;
    std::printf("PTY %s\n", bridge.pty().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
