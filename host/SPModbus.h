#pragma once

#include <cstdint>
#include <cstdio>

#include "host/QarnSPDevice.h"

// Modbus master on the serial port. Answers are decoded into tab_bits_ or
// tab_registers_ from index 0, then handed to process_payload.
class QARN_HOST_API SPModbus : public QarnSPDevice {
public:
    enum tab_type { TAB_BITS, TAB_REGISTERS };

    static constexpr unsigned kMaxReadBits = 2000;  // protocol limits of one answer
    static constexpr unsigned kMaxReadRegisters = 125;

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& config) override;
    int process(unsigned char* frame, unsigned len) override;

    virtual int process_payload(tab_type type, unsigned count) = 0;
    virtual int on_error() {
        puts("SPModbus get error");
        return 0;
    }

    int modbus_read_bits(int address, int count);
    int modbus_read_registers(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);

    std::uint8_t tab_bits_[kMaxReadBits] = {};
    std::uint16_t tab_registers_[kMaxReadRegisters] = {};
};
