// The bench host's own CPU per round against the yardstick's, side by side in
// one run: each polls a fresh simulator on its pty for the same rounds, and
// each one's user and system time comes from wait4.
//
//   host_cost VORLAN_HOST VORLAN_SIM PLAIN_CLIENT PLUGIN ROUNDS [HOST-OPTION...]
//
// The host writes --json unless given its output options instead (--compact
// --http 127.0.0.1:0 --history FILE --mqtt URL: every output on). A store
// named is removed before the run, so that each run starts from nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/SimProcess.h"

extern char** environ;

namespace {

struct Cost {
    double cpu_us = 0;  // user and system
    int status = -1;
};

double seconds_us(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

// Runs `args`, its standard output to /dev/null, and waits for it.
Cost run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    Cost cost;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return cost;
    posix_spawn_file_actions_destroy(&actions);
    rusage usage{};
    if (wait4(pid, &cost.status, 0, &usage) != pid) return cost;
    cost.cpu_us = seconds_us(usage.ru_utime) + seconds_us(usage.ru_stime);
    return cost;
}

bool start_sim(SimProcess& sim, const std::string& program, int rounds) {
    std::string error;
    if (sim.start({program, {"--rounds", std::to_string(rounds)}}, error)) return true;
    std::fprintf(stderr, "host_cost: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: host_cost VORLAN_HOST VORLAN_SIM PLAIN_CLIENT PLUGIN ROUNDS "
                     "[HOST-OPTION...]\n");
        return 2;
    }
    const std::string host = argv[1], sim_program = argv[2], plain = argv[3], plugin = argv[4];
    const int rounds = std::atoi(argv[5]);
    const std::string n = std::to_string(rounds);
    std::vector<std::string> outputs(argv + 6, argv + argc);
    if (outputs.empty()) outputs = {"--json"};
    std::string shown = "vorlan-host poll";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        shown += " " + outputs[i];
        if (outputs[i] == "--history" && i + 1 < outputs.size()) {
            const std::string& store = outputs[i + 1];
            for (const char* beside : {"", "-wal", "-shm", "-mqtt.lock", "-host.lock"})
                std::remove((store + beside).c_str());
        }
    }
    std::vector<std::string> host_after = {"--rounds", n, "--interval", "0", "--plugin", plugin};
    host_after.insert(host_after.end(), outputs.begin(), outputs.end());

    // Each client with its arguments before and after the pty's path.
    struct Client {
        const char* name;
        std::vector<std::string> before, after;
    };
    const Client clients[] = {
        {shown.c_str(), {host, "poll", "--device"}, host_after},
        {"plain libmodbus client", {plain}, {n}},
        {"the same, with the 3.5-character gap", {plain, "--gap"}, {n}},
    };
    std::printf("rounds %d, CPU (user and system) a round\n", rounds);
    double host_us = 0;
    for (const Client& client : clients) {
        SimProcess sim;
        if (!start_sim(sim, sim_program, rounds)) return 1;
        std::vector<std::string> args = client.before;
        args.push_back(sim.pty());
        args.insert(args.end(), client.after.begin(), client.after.end());
        const Cost cost = run(args);
        sim.stop();
        if (cost.status != 0) {
            std::fprintf(stderr, "host_cost: %s failed (wait status %d)\n", client.name,
                         cost.status);
            return 1;
        }
        const double us = cost.cpu_us / rounds;
        if (host_us == 0) host_us = us;
        std::printf("%s\n    %6.0f us  host/this %.2f\n", client.name, us, host_us / us);
    }
    return 0;
}
