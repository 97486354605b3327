// The host's device classes, as far as a plug-in reaches them. Every service
// is forwarded to the device's seam (SeamTable.cpp).
#include <algorithm>

#include "host/SPModbus.h"
#include "host/standin/HostSeam.h"
#include "host/standin/SeamTable.h"

HostSeam::~HostSeam() = default;

// Built on first use and shared by the devices without a seam; it has no fields, so they cannot
// affect each other through it.
HostSeam& HostSeam::idle() {
    static HostSeam seam;
    return seam;
}

VDeviceInterface::~VDeviceInterface() = default;

QarnVDevice::QarnVDevice() = default;
// Runs after the derived destructors, so a host call made from one of those still reaches the
// attached seam.
QarnVDevice::~QarnVDevice() { forget_seam(*this); }

// With the idle seam this returns 0 and leaves out and retlen as the caller set them.
int QarnVDevice::DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                                 int& retlen) {
    return seam_of(*this).base_ioctl(*this, code, in, inlen, out, outlen, retlen);
}

int QarnVDevice::Reset() { return 0; }

int QarnVDevice::InitV(QarnVDevice*, unsigned id, const Json::Value& config) {
    data_id_ = id;
    return InitSetting(config);
}

// The id must be stored first: InitSetting is virtual, and an override such as UniDataDevice's
// copies DataId() into its record.
int QarnVDevice::Init(std::weak_ptr<QarnController>, unsigned id, const Json::Value& config) {
    data_id_ = id;
    return InitSetting(config);
}

int QarnVDevice::InitSetting(const Json::Value&) { return 0; }
bool QarnVDevice::IsSupportDevice(const std::string& type) const { return type == DeviceType(); }

// The bytes are passed on by pointer, not copied. UniDataDevice passes its live record, so a seam
// that wants to keep the data must copy it before it returns.
int QarnVDevice::SendSP(int data_id, const unsigned char* data, unsigned len, bool now) {
    return seam_of(*this).send_sp(*this, data_id, data, len, now);
}

int QarnVDevice::SendDelayData(int) { return 0; }
int QarnVDevice::SendDoData(int, char) { return 0; }
int QarnVDevice::ReadDi(int) { return 0; }
float QarnVDevice::ReadAi(int) { return 0.0f; }
// Get_Value throws std::out_of_range unless a derived class overrides it, and that exception
// passes through here to the caller.
float QarnVDevice::Get_SP_Value(unsigned id, const std::string& name) {
    return Get_Value(id, name);
}
int QarnVDevice::RefreshStatus() { return 0; }

int QarnVDevice::CheckThreshold(const std::string& key, const std::string& signal,
                                const float& value, int kind) {
    return seam_of(*this).check_threshold(*this, key, signal, value, kind);
}

int QarnVDevice::CheckThresholdBool(int kind, const std::string& code,
                                    const std::string& code_again, const std::string& signal,
                                    const std::string& signal_again, bool state,
                                    unsigned short seq) {
    return seam_of(*this).check_threshold_bool(*this, kind, code, code_again, signal, signal_again,
                                               state, seq);
}

// The idle seam answers false, so alarm_changed_ then depends only on what the single checks have
// set.
bool QarnVDevice::DoBatchCheckThreshold(std::vector<rule_value>& rules) {
    return seam_of(*this).batch_check(*this, rules);
}

int QarnVDevice::SaveDeviceHistory(const unsigned char* data, unsigned len) {
    return seam_of(*this).save_history(*this, data, len);
}

QarnSPDevice::QarnSPDevice() = default;
QarnSPDevice::~QarnSPDevice() = default;

// UniDataDevice calls this in each round, right after delivery, so a seam sees a reset between
// send_sp and the threshold checks.
int QarnSPDevice::Reset() { return seam_of(*this).reset(*this); }

int QarnSPDevice::Init(std::weak_ptr<QarnController> controller, unsigned id,
                       const Json::Value& config) {
    return QarnVDevice::Init(std::move(controller), id, config);
}

int QarnSPDevice::RefreshStatus() { return seam_of(*this).refresh_status(*this); }
int QarnSPDevice::process(unsigned char*, unsigned) { return 0; }
bool QarnSPDevice::IsProcessing() { return false; }
bool QarnSPDevice::IsStalled() { return false; }
int QarnSPDevice::SendData(const unsigned char*, unsigned) { return 0; }
int QarnSPDevice::SendParityData(const unsigned char*, unsigned, EnumParity) { return 0; }
int QarnSPDevice::OpenPort() { return seam_of(*this).open_port(*this); }
int QarnSPDevice::ClosePort() { return 0; }

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

// The seam's result is the result of the whole call; QarnVDevice::InitSetting is not called from
// here. A UniDataDevice built on SPModbus gets here last, after it has read its own keys.
int SPModbus::InitSetting(const Json::Value& config) {
    return seam_of(*this).serial_settings(*this, config);
}

// Raw frames do not reach this stand-in: its transports decode answers
// themselves and hand them on through deliver_bits / deliver_registers.
int SPModbus::process(unsigned char*, unsigned) { return 0; }

// Sends the request only. The limit kMaxReadBits is applied to the answer, in deliver_bits.
int SPModbus::modbus_read_bits(int address, int count) {
    return seam_of(*this).read_bits(*this, address, count);
}

int SPModbus::modbus_read_registers(int address, int count) {
    return seam_of(*this).read_registers(*this, address, count);
}

int SPModbus::modbus_write_register(int address, int value) {
    return seam_of(*this).write_register(*this, address, value);
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    return seam_of(*this).write_registers(*this, address, count, values);
}

// Cuts the answer to the table: 2500 bits become 2000, while 3 stay 3. Entries from n on keep what
// an earlier answer left there, so process_payload must go by the count it is given.
int deliver_bits(SPModbus& device, const std::uint8_t* bits, unsigned count) {
    const unsigned n = std::min(count, SPModbus::kMaxReadBits);
    std::copy_n(bits, n, device.tab_bits_);  // an empty answer may come without a table
    return device.process_payload(SPModbus::TAB_BITS, n);
}

// Works like deliver_bits with a limit of 125, so 130 registers become 125. The start address is
// not passed along: register 0 of the table is the first one read, whatever its address, and the
// device has to know which request this answers.
int deliver_registers(SPModbus& device, const std::uint16_t* registers, unsigned count) {
    const unsigned n = std::min(count, SPModbus::kMaxReadRegisters);
    std::copy_n(registers, n, device.tab_registers_);
    return device.process_payload(SPModbus::TAB_REGISTERS, n);
}
