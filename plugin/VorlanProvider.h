#pragma once

#include "host/Provider.h"
#include "vorlan/Vorlan.h"

// Makes one driver per supervised controller; the host owns each one.
class VorlanProvider : public QarnSPDeviceProvider {
public:
    QarnSPDevice* create() const override { return new Vorlan(); }
};
