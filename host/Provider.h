#pragma once

#include "host/host_api.h"

class QarnSPDevice;

class QARN_HOST_API Provider {
public:
    virtual ~Provider() {}
};

// Factory of devices on a serial port; the host owns what create() returns.
class QARN_HOST_API QarnSPDeviceProvider : public Provider {
public:
    ~QarnSPDeviceProvider() override {}
    virtual QarnSPDevice* create() const = 0;
};
