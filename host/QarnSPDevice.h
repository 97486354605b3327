#pragma once

#include <atomic>
#include <cstdint>

#include "host/QarnVDevice.h"

// Device on a serial port: one transaction at a time, tagged by request_tag_.
class QARN_HOST_API QarnSPDevice : public QarnVDevice {
public:
    QarnSPDevice();
    ~QarnSPDevice() override;

    int Reset() override;
    int Init(std::weak_ptr<QarnController> controller, unsigned id,
             const Json::Value& config) override;
    int RefreshStatus() override;

    virtual int process(unsigned char* frame, unsigned len);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned len);
    virtual int SendParityData(const unsigned char* data, unsigned len, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    // Shared by the polling path and the command path, which run on different
    // host threads.
    std::atomic<int> request_tag_{0};
    int baud_rate_ = 9600;
    std::uint8_t sp_flag_ = 0;
};
