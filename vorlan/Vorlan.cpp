#include "vorlan/Vorlan.h"

#include <cstring>

#include "vorlan/command_codes.h"

Vorlan::Vorlan() {
    device_type_ = "vorlan";
    baud_rate_ = 9600;
    sp_flag_ = 1;
}

Vorlan::~Vorlan() = default;

int Vorlan::InitSetting(const Json::Value& config) {
    data_.data_id = DataId();
    return Device::InitSetting(config);
}

int Vorlan::RefreshStatus() {
    QarnSPDevice::RefreshStatus();
    request_tag_ = kFirstPollTag;
    request(kPollPlan[0]);
    return 1;
}

int Vorlan::process_payload(SPModbus::tab_type, unsigned) {
    int tag = request_tag_;
    if (tag >= kFirstPollTag && tag <= kLastPollTag) {
        copy_answer(kPollPlan[tag - kFirstPollTag]);
        if (tag == kLastPollTag) {
            RoundDone();
            return 0;
        }
        // A command may have taken the line since this answer was requested;
        // then the round is abandoned rather than the command's tag overwritten.
        if (!request_tag_.compare_exchange_strong(tag, tag + 1)) return 1;
        request(kPollPlan[tag + 1 - kFirstPollTag]);
        return 1;
    }
    switch (tag) {
        case kWriteRegister:
            return judge_write_answer(tab_registers_[0] == cmd_expect_);
        case kWriteRegisters:
            return judge_write_answer(tab_registers_[0] == 16 && tab_registers_[1] == cmd_expect_);
        default:
            return 1;
    }
}

void Vorlan::request(const PollStep& step) {
    switch (step.kind) {
        case AnswerKind::bits:
            modbus_read_bits(step.address, step.count);
            return;
        case AnswerKind::registers:
            modbus_read_registers(step.address, step.count);
            return;
    }
}

void Vorlan::copy_answer(const PollStep& step) {
    auto* record = reinterpret_cast<unsigned char*>(&data_);
    switch (step.kind) {
        case AnswerKind::bits:
            std::memcpy(record + step.offset, tab_bits_, step.size());
            return;
        case AnswerKind::registers:
            std::memcpy(record + step.offset, tab_registers_, step.size());
            return;
    }
}

int Vorlan::judge_write_answer(bool confirmed) {
    cmd_result_ = confirmed ? kOutcomeConfirmed : kOutcomeNotConfirmed;
    Reset();
    return 0;
}
