#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "device/UniDataDevice.h"
#include "host/SPModbus.h"
#include "vorlan/Vorlan_Data_t.h"
#include "vorlan/poll_plan.h"

inline constexpr int kVorlanDataId = 5156;

// Driver of one genset controller on a Modbus RTU line.
class Vorlan : public UniDataDevice<Vorlan_Data_t, SPModbus, kVorlanDataId> {
public:
    Vorlan();
    ~Vorlan() override;

    float Get_Value(unsigned, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                        int& retlen) override;
    int InitSetting(const Json::Value& config) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type, unsigned) override;
    void RunCheckThreshold() override;

protected:
    // Shared with the command path on another host thread.
    std::atomic<int> cmd_result_{-1};
    std::atomic<int> cmd_expect_{-1};

    // Caller holds json_mutex_.
    void RebuildJson(const Vorlan_Data_t& record);

private:
    using Device = UniDataDevice<Vorlan_Data_t, SPModbus, kVorlanDataId>;

    void request(const PollStep& step);
    void copy_answer(const PollStep& step);
    int judge_write_answer(bool confirmed);

    void start_command(int code);
    int write_register(const void* in, int inlen);
    int write_registers(const void* in, int inlen);
    int host_command_json(int code, const void* in, int inlen, void* out, int outlen, int& retlen);
    int snapshot(int code, void* out, int outlen, int& retlen);
    void refresh_snapshot_locked();
    const std::string& snapshot_text_locked();

    // The published round the document was built from (0: none yet).
    std::uint32_t json_round_ = 0;
    // The serialised snapshot, kept with the document it was made from: a
    // repeated request copies it out instead of serialising again.
    std::string json_text_;
    bool json_text_current_ = false;
};
