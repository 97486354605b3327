#include "tests/support/RecordingSeam.h"

const char* to_string(HostCallKind kind) {
    switch (kind) {
        case HostCallKind::read_bits:
            return "read_bits";
        case HostCallKind::read_registers:
            return "read_registers";
        case HostCallKind::write_register:
            return "write_register";
        case HostCallKind::write_registers:
            return "write_registers";
        case HostCallKind::serial_settings:
            return "serial_settings";
        case HostCallKind::open_port:
            return "open_port";
        case HostCallKind::reset:
            return "reset";
        case HostCallKind::refresh_status:
            return "refresh_status";
        case HostCallKind::send_sp:
            return "send_sp";
        case HostCallKind::save_history:
            return "save_history";
        case HostCallKind::check_threshold:
            return "check_threshold";
        case HostCallKind::check_threshold_bool:
            return "check_threshold_bool";
        case HostCallKind::batch_check:
            return "batch_check";
        case HostCallKind::base_ioctl:
            return "base_ioctl";
    }
    return "?";
}

void RecordingSeam::record(HostCall call) {
    const bool is_report = call.kind == HostCallKind::check_threshold ||
                           call.kind == HostCallKind::check_threshold_bool;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (record_reports || !is_report) calls_.push_back(call);
    }
    if (on_call) on_call(call);
}

int RecordingSeam::read_bits(SPModbus&, int address, int count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_read_ = ReadRequest{HostCallKind::read_bits, address, count};
    }
    record(HostCall{HostCallKind::read_bits, {address, count}});
    return 0;
}

int RecordingSeam::read_registers(SPModbus&, int address, int count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_read_ = ReadRequest{HostCallKind::read_registers, address, count};
    }
    record(HostCall{HostCallKind::read_registers, {address, count}});
    return 0;
}

int RecordingSeam::write_register(SPModbus&, int address, int value) {
    record(HostCall{HostCallKind::write_register, {address, value}});
    return 0;
}

int RecordingSeam::write_registers(SPModbus&, int address, int count,
                                   const unsigned short* values) {
    HostCall call{HostCallKind::write_registers, {address, count}};
    for (int i = 0; i < count; ++i) call.numbers.push_back(values[i]);
    record(call);
    return 0;
}

int RecordingSeam::serial_settings(SPModbus&, const Json::Value& config) {
    record(HostCall{HostCallKind::serial_settings, {}, {config.toStyledString()}});
    return serial_settings_result;
}

int RecordingSeam::open_port(QarnSPDevice&) {
    record(HostCall{HostCallKind::open_port});
    return 0;
}

int RecordingSeam::reset(QarnSPDevice&) {
    record(HostCall{HostCallKind::reset});
    return 0;
}

int RecordingSeam::refresh_status(QarnSPDevice&) {
    record(HostCall{HostCallKind::refresh_status});
    return 0;
}

int RecordingSeam::send_sp(QarnVDevice&, int data_id, const unsigned char* data, unsigned len,
                           bool now) {
    HostCall call{HostCallKind::send_sp, {data_id, static_cast<long>(len)}};
    call.bytes.assign(data, data + len);
    call.flag = now;
    record(call);
    return 0;
}

int RecordingSeam::save_history(QarnVDevice&, const unsigned char* data, unsigned len) {
    HostCall call{HostCallKind::save_history, {static_cast<long>(len)}};
    call.bytes.assign(data, data + len);
    record(call);
    return 0;
}

int RecordingSeam::check_threshold(QarnVDevice&, const std::string& key, const std::string& signal,
                                   float value, int kind) {
    HostCall call{HostCallKind::check_threshold, {kind}, {key, signal}};
    call.value = value;
    record(call);
    return 0;
}

int RecordingSeam::check_threshold_bool(QarnVDevice&, int kind, const std::string& code,
                                        const std::string& code_again, const std::string& signal,
                                        const std::string& signal_again, bool state,
                                        unsigned short seq) {
    HostCall call{
        HostCallKind::check_threshold_bool, {kind, seq}, {code, code_again, signal, signal_again}};
    call.flag = state;
    record(call);
    return 0;
}

bool RecordingSeam::batch_check(QarnVDevice&, std::vector<rule_value>& rules) {
    record(HostCall{HostCallKind::batch_check, {static_cast<long>(rules.size())}});
    return batch_result;
}

int RecordingSeam::base_ioctl(QarnVDevice&, int code, const void*, int inlen, void*, int outlen,
                              int&) {
    record(HostCall{HostCallKind::base_ioctl, {code, inlen, outlen}});
    return base_ioctl_result;
}

std::vector<HostCall> RecordingSeam::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<HostCall> RecordingSeam::calls_of(HostCallKind kind) const {
    std::vector<HostCall> selected;
    for (const HostCall& call : calls())
        if (call.kind == kind) selected.push_back(call);
    return selected;
}

std::vector<HostCallKind> RecordingSeam::kinds() const {
    std::vector<HostCallKind> kinds;
    for (const HostCall& call : calls()) kinds.push_back(call.kind);
    return kinds;
}

void RecordingSeam::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    pending_read_.reset();
}

std::optional<ReadRequest> RecordingSeam::take_pending_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto pending = pending_read_;
    pending_read_.reset();
    return pending;
}
