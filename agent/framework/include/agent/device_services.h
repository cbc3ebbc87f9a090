// What the agent does for a device: polling bookkeeping, settings, publishing,
// checks and history. The framework's base classes forward to the services set in
// SMDVDevice::services_; without one they use these neutral defaults.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "rule_value.h"
#include "smd_v_device.h"

class SMDSPDevice;
class SPModbus;

class DeviceServices {
public:
    virtual ~DeviceServices() = default;

    // SMDSPDevice::RefreshStatus: the agent's part of a poll.
    virtual int refresh(SMDSPDevice&) { return 1; }
    // SPModbus::InitSetting: the agent's own settings reader.
    virtual int apply_settings(SPModbus&, const Json::Value&) { return 1; }
    virtual void reset(SMDVDevice&) {}
    virtual int publish(SMDVDevice&, int /*type*/, const unsigned char* /*data*/,
                        unsigned int /*length*/, bool /*urgent*/) {
        return 0;
    }
    virtual bool check_ao_report(SMDVDevice&, const std::string& /*name*/, float /*value*/) {
        return false;
    }
    virtual int check_threshold(SMDVDevice&, const std::string& /*name*/,
                                const std::string& /*extra*/, const float& /*value*/,
                                int /*level*/) {
        return 0;
    }
    virtual bool batch_check(SMDVDevice&, const std::vector<rule_value>& /*rules*/) {
        return false;
    }
    virtual int save_history(SMDVDevice&, const unsigned char* /*data*/,
                             unsigned int /*length*/) {
        return 0;
    }

    // The device's services, or the neutral ones where it has none.
    static DeviceServices& of(const SMDVDevice& device) {
        return device.services_ != nullptr ? *device.services_ : neutral_;
    }

private:
    static DeviceServices neutral_;
};
