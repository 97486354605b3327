#pragma once

#include <modbus.h>

#include <string>

#include "tests/support/SimLauncher.h"
#include "tests/support/TempDir.h"
#include "tools/common/ModbusContext.h"

// A libmodbus master for slave 1 on `path`, answers awaited `timeout_ms`.
ModbusPtr connect_master(const std::string& path, int timeout_ms);
// The master's response timeout, in milliseconds.
void set_timeout(modbus_t* ctx, int timeout_ms);
