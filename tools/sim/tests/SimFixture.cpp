/*
 * Sets up the libmodbus master that the simulator's tests talk through, at 9600 baud, 8N1.
 */
#include "tools/sim/tests/SimFixture.h"

#include <cstdint>

void set_timeout(modbus_t* ctx, int timeout_ms) {
    // Seconds and microseconds go separately: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout_ms / 1000),
                                static_cast<std::uint32_t>(timeout_ms % 1000) * 1000);
}

ModbusPtr connect_master(const std::string& path, int timeout_ms) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1));
    if (!ctx) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    set_timeout(ctx.get(), timeout_ms);
    if (modbus_connect(ctx.get()) != 0) {
        // release() keeps the smart pointer from freeing the context a second time.
        modbus_free(ctx.release());
        return nullptr;
    }
    return ctx;
}
