/*
 * Supplies a device's default behaviour: reset, publishing, threshold, report and history calls go
 * to whatever DeviceServices::of returns for this device, while the remaining methods return fixed
 * values or call a sibling method. The services are looked up on each call and not cached here, so
 * a device without any gets the neutral results.
 */
#include "smd_v_device.h"

#include "agent/device_services.h"

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

void SMDVDevice::Reset() { DeviceServices::of(*this).reset(*this); }

int SMDVDevice::InitV(SMDVDevice*, unsigned int, const Json::Value& settings) {
    return InitSetting(settings);
}

// As in InitV, the first two arguments are ignored and only the settings count.
int SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned int, const Json::Value& settings) {
    return InitSetting(settings);
}

// Reads no settings and still returns 1, as the neutral apply_settings does.
int SMDVDevice::InitSetting(const Json::Value&) { return 1; }

// The comparison is exact and case-sensitive.
bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

int SMDVDevice::SendSP(int type, const unsigned char* data, unsigned int length, bool urgent) {
    return DeviceServices::of(*this).publish(*this, type, data, length, urgent);
}

int SMDVDevice::SendDelayData(int) { return 0; }
int SMDVDevice::SendDoData(int, char) { return 0; }
int SMDVDevice::ReadDi(int) { return 0; }
float SMDVDevice::ReadAi(int) { return 0.0f; }
float SMDVDevice::Get_SP_Value(unsigned int index, const std::string& name) {
    return Get_Value(index, name);
}

int SMDVDevice::CheckThreshold(const std::string& name, const std::string& extra,
                               const float& value, int level) {
    return DeviceServices::of(*this).check_threshold(*this, name, extra, value, level);
}

int SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    return DeviceServices::of(*this).save_history(*this, data, length);
}

bool SMDVDevice::CheckAOReport(const std::string& name, float value) {
    return DeviceServices::of(*this).check_ao_report(*this, name, value);
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    return DeviceServices::of(*this).batch_check(*this, rules);
}
