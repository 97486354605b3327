/*
 * Declares what a device can ask of the host, along with the alarm state that its rounds share.
 * Init or InitV stores the id and then calls the virtual InitSetting, so a derived class reads its
 * settings there. During a round the device delivers its record with SendSP, reports single values
 * through the two CheckThreshold calls, passes rules_ to the batch check and saves the record to
 * history.
 */
#pragma once

#include <json/value.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/VDeviceInterface.h"
#include "host/host_types.h"

// Device with thresholds, record delivery and history.
class QARN_HOST_API QarnVDevice : public VDeviceInterface {
public:
    QarnVDevice();
    ~QarnVDevice() override;

    int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                        int& retlen) override;

    virtual int Reset();
    virtual int InitV(QarnVDevice* parent, unsigned id, const Json::Value& config);
    virtual int Init(std::weak_ptr<QarnController> controller, unsigned id,
                     const Json::Value& config);
    virtual int InitSetting(const Json::Value& config);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<QarnVDevice> GetChildVDevice(unsigned) { return {}; }
    virtual std::vector<std::shared_ptr<QarnVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int data_id, const unsigned char* data, unsigned len, bool now);
    virtual int SendDelayData(int data_id);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual float Get_SP_Value(unsigned id, const std::string& name);
    virtual int RefreshStatus();

    int CheckThreshold(const std::string& key, const std::string& signal, const float& value,
                       int kind);
    int CheckThresholdBool(int kind, const std::string& code, const std::string& code_again,
                           const std::string& signal, const std::string& signal_again, bool state,
                           unsigned short seq);
    bool DoBatchCheckThreshold(std::vector<rule_value>& rules);
    int SaveDeviceHistory(const unsigned char* data, unsigned len);

    // Sixteen bits wide, so 65535 is followed by 0; UniDataDevice sets it back to 1 each round.
    std::uint16_t alarm_seq_ = 0;
    // Not-a-date-time until the first round is done.
    boost::posix_time::ptime last_update_;
    bool data_ready_ = false;
    bool alarm_changed_ = false;
    // Lives for one round: UniDataDevice::RoundDone passes it to the batch check and then empties
    // it.
    std::vector<rule_value> rules_;
    std::map<std::string, int> threshold_levels_;
    std::map<std::string, float> threshold_values_;
};
