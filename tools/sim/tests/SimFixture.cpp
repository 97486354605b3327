/*
 * Starts the simulator for a test, connects a libmodbus master to it, names scratch files and
 * reads the served log back. A test builds TestSim, checks that pty() is not empty, then hands
 * that path to connect_master. A failed start or a bad log line is recorded as a test failure
 * without ending the test, so callers carry on with an empty pty or fewer rounds.
 */
#include "tools/sim/tests/SimFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

TestSim::TestSim(const std::vector<std::string>& args, const std::string& stderr_path) {
    Launch launch{VORLAN_SIM_PATH, args};
    launch.stderr_path = stderr_path;
    std::string error;
    if (!start(launch, error)) ADD_FAILURE() << "simulator did not start: " << error;
}

void set_timeout(modbus_t* ctx, int timeout_ms) {
    // libmodbus takes seconds and microseconds apart and refuses 1000000 or more microseconds, so
    // 1500 ms goes in as 1 and 500000.
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout_ms / 1000),
                                static_cast<std::uint32_t>(timeout_ms % 1000) * 1000);
}

ModbusPtr connect_master(const std::string& path, int timeout_ms) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1));
    if (!ctx) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    set_timeout(ctx.get(), timeout_ms);
    if (modbus_connect(ctx.get()) != 0) {
        // Released first, so that the deleter of ModbusPtr does not run on the freed context.
        modbus_free(ctx.release());
        return nullptr;
    }
    return ctx;
}

TempFile::TempFile(const std::string& stem) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    path_ =
        testing::TempDir() + "vorlan-sim-" + name + "-" + std::to_string(::getpid()) + "-" + stem;
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

std::vector<sim::ServedRound> read_served_log(const std::string& path) {
    std::vector<sim::ServedRound> rounds;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto round = sim::parse_served(line);
        EXPECT_TRUE(round) << "unparsable served-log line: " << line;
        if (round) rounds.push_back(*round);
    }
    return rounds;
}
