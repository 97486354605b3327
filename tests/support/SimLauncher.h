#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/FixtureText.h"
#include "tools/common/SimProcess.h"
#include "tools/sim/ServedLog.h"

// vorlan-sim started for a test with `launch`, whose program is set here; a
// start that fails fails the test and leaves the pty empty.
void start_test_sim(SimProcess& sim, SimProcess::Launch launch);

// vorlan-sim on a pty of its own for one test, stopped by its pid at the
// latest when the object goes.
class TestSim : public SimProcess {
public:
    // `args` come after --pty; stderr goes to `stderr_path` when one is given.
    explicit TestSim(const std::vector<std::string>& args, const std::string& stderr_path = "");
};

// The lines of one of the simulator's logs, each parsed by `parse`. The last
// line may be half-written while the simulator runs: only whole lines count.
// A line that does not parse fails the test.
template <class Parse>
auto read_sim_log(const std::string& path, const char* what, Parse parse) {
    std::vector<typename decltype(parse(std::string_view()))::value_type> entries;
    std::istringstream lines(file_text(path));
    for (std::string line; std::getline(lines, line);) {
        if (lines.eof()) break;
        const auto entry = parse(line);
        if (!entry) {
            ADD_FAILURE() << what << " line does not parse: " << line;
            continue;
        }
        entries.push_back(*entry);
    }
    return entries;
}

inline std::vector<sim::ServedRound> read_served_log(const std::string& path) {
    return read_sim_log(path, "served log", sim::parse_served);
}
