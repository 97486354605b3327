#pragma once

#include <modbus/modbus.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/sim/served_log.h"

// A vorlan-sim process on a pty of its own. It is stopped by its pid with
// SIGTERM, at the latest when the object goes.
class SimProcess {
public:
    // `args` come after --pty; stderr goes to `stderr_path` when one is given.
    explicit SimProcess(const std::vector<std::string>& args, const std::string& stderr_path = "");
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The slave side of the pty, empty if the simulator did not come up.
    const std::string& pty() const { return pty_; }

    // SIGTERM, then waits; the exit code, or -1 when it died otherwise or hung.
    int stop();
    // Waits for the simulator to end by itself; -1 as above, or on timeout.
    int wait_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string pty_;
};

struct ModbusCloser {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusCloser>;

// A libmodbus master for slave 1 on `path`, answers awaited `timeout_ms`.
ModbusPtr connect_master(const std::string& path, int timeout_ms);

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
