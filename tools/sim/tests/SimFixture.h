#pragma once

#include <modbus.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/common/ModbusContext.h"
#include "tools/common/SimProcess.h"
#include "tools/sim/ServedLog.h"

// vorlan-sim on a pty of its own for one test, stopped by its pid at the
// latest when the object goes. A start that fails fails the test and leaves
// pty() empty.
class TestSim : public SimProcess {
public:
    // `args` come after --pty; stderr goes to `stderr_path` when one is given.
    explicit TestSim(const std::vector<std::string>& args, const std::string& stderr_path = "");
};

// A libmodbus master for slave 1 on `path`, answers awaited `timeout_ms`.
ModbusPtr connect_master(const std::string& path, int timeout_ms);
// The master's response timeout, in milliseconds.
void set_timeout(modbus_t* ctx, int timeout_ms);

// A file in the test's temporary directory, unique to this test and process,
// removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string& stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<sim::ServedRound> read_served_log(const std::string& path);
