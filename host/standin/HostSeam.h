#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/SPModbus.h"

// Everything the plug-in asks of the host passes through this one seam. The
// defaults do nothing and report success, which is what a device with no
// seam attached gets; tests record and steer, the bench host puts a serial
// line behind it.
class QARN_HOST_API HostSeam {
public:
    virtual ~HostSeam();

    // Modbus master requests. The answer, if any, comes later through
    // deliver_bits / deliver_registers on the host's own loop.
    virtual int read_bits(SPModbus&, int /*address*/, int /*count*/) { return 0; }
    virtual int read_registers(SPModbus&, int /*address*/, int /*count*/) { return 0; }
    virtual int write_register(SPModbus&, int /*address*/, int /*value*/) { return 0; }
    virtual int write_registers(SPModbus&, int /*address*/, int /*count*/,
                                const unsigned short* /*values*/) {
        return 0;
    }
    virtual int serial_settings(SPModbus&, const Json::Value& /*config*/) { return 0; }

    // Serial port.
    virtual int open_port(QarnSPDevice&) { return 0; }
    virtual int reset(QarnSPDevice&) { return 0; }
    virtual int refresh_status(QarnSPDevice&) { return 0; }

    // Device services.
    virtual int send_sp(QarnVDevice&, int /*data_id*/, const unsigned char* /*data*/,
                        unsigned /*len*/, bool /*now*/) {
        return 0;
    }
    virtual int save_history(QarnVDevice&, const unsigned char* /*data*/, unsigned /*len*/) {
        return 0;
    }
    virtual int check_threshold(QarnVDevice&, const std::string& /*key*/,
                                const std::string& /*signal*/, float /*value*/, int /*kind*/) {
        return 0;
    }
    virtual int check_threshold_bool(QarnVDevice&, int /*kind*/, const std::string& /*code*/,
                                     const std::string& /*code_again*/,
                                     const std::string& /*signal*/,
                                     const std::string& /*signal_again*/, bool /*state*/,
                                     unsigned short /*seq*/) {
        return 0;
    }
    virtual bool batch_check(QarnVDevice&, std::vector<rule_value>& /*rules*/) { return false; }
    virtual int base_ioctl(QarnVDevice&, int /*code*/, const void* /*in*/, int /*inlen*/,
                           void* /*out*/, int /*outlen*/, int& /*retlen*/) {
        return 0;
    }

    // The seam of a device that has none attached.
    static HostSeam& idle();
};

// Where a device's requests and reports go from now on; null: nowhere (the
// idle seam). The stand-in keeps this beside the device, not in it, so that
// the device classes have the layout the plug-in is compiled against.
void AttachHostSeam(QarnVDevice& device, HostSeam* seam);

// The Modbus layer's decoded answer: fills the device's table from index 0,
// at most the table's size, and hands it to process_payload.
int deliver_bits(SPModbus& device, const std::uint8_t* bits, unsigned count);
int deliver_registers(SPModbus& device, const std::uint16_t* registers, unsigned count);
