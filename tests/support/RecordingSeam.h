#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/standin/HostSeam.h"

// A host that records every service the plug-in asks for, in order, and lets
// a test choose what the host answers.
enum class HostCallKind {
    read_bits,
    read_registers,
    write_register,
    write_registers,
    serial_settings,
    open_port,
    reset,
    refresh_status,
    send_sp,
    save_history,
    check_threshold,
    check_threshold_bool,
    batch_check,
    base_ioctl,
};

const char* to_string(HostCallKind kind);

struct HostCall {
    explicit HostCall(HostCallKind k, std::vector<long> n = {}, std::vector<std::string> t = {})
        : kind(k), numbers(std::move(n)), texts(std::move(t)) {}

    HostCallKind kind;
    std::vector<long> numbers;        // integer arguments, in order
    std::vector<std::string> texts;   // string arguments, in order
    std::vector<std::uint8_t> bytes;  // a buffer argument
    float value = 0.0f;               // the analogue value of check_threshold
    bool flag = false;                // the bool argument, where there is one
};

struct ReadRequest {
    HostCallKind kind;  // read_bits or read_registers
    int address;
    int count;
};

class RecordingSeam : public HostSeam {
public:
    int read_bits(SPModbus&, int address, int count) override;
    int read_registers(SPModbus&, int address, int count) override;
    int write_register(SPModbus&, int address, int value) override;
    int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;
    int serial_settings(SPModbus&, const Json::Value& config) override;
    int open_port(QarnSPDevice&) override;
    int reset(QarnSPDevice&) override;
    int refresh_status(QarnSPDevice&) override;
    int send_sp(QarnVDevice&, int data_id, const unsigned char* data, unsigned len,
                bool now) override;
    int save_history(QarnVDevice&, const unsigned char* data, unsigned len) override;
    int check_threshold(QarnVDevice&, const std::string& key, const std::string& signal,
                        float value, int kind) override;
    int check_threshold_bool(QarnVDevice&, int kind, const std::string& code,
                             const std::string& code_again, const std::string& signal,
                             const std::string& signal_again, bool state,
                             unsigned short seq) override;
    bool batch_check(QarnVDevice&, std::vector<rule_value>& rules) override;
    int base_ioctl(QarnVDevice&, int code, const void* in, int inlen, void* out, int outlen,
                   int& retlen) override;

    std::vector<HostCall> calls() const;
    std::vector<HostCall> calls_of(HostCallKind kind) const;
    std::vector<HostCallKind> kinds() const;
    void clear();

    // The read request in flight, taken once: the next answer is for it.
    std::optional<ReadRequest> take_pending_read();

    // What the host answers.
    bool batch_result = false;
    int base_ioctl_result = 0;
    int serial_settings_result = 0;
    // Runs for every call after it is recorded; may throw to fail a service.
    std::function<void(const HostCall&)> on_call;
    // Whether to keep threshold reports and history (a long run may not want them).
    bool record_reports = true;

private:
    void record(HostCall call);

    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::optional<ReadRequest> pending_read_;
};
