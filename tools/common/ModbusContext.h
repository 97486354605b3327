#pragma once

#include <modbus.h>

#include <memory>

// A libmodbus context that closes and frees itself.
struct ModbusCloser {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusCloser>;
