// The model's provider: each create() returns a new KPX7040_R4 owned by the caller.
#pragma once

#include "provider.h"

class KPX7040_R4Provider : public SMDSPDeviceProvider {
public:
    KPX7040_R4Provider() = default;
    ~KPX7040_R4Provider() override = default;
    SMDSPDevice* create() const override;
};
