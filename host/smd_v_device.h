// The agent's virtual device: settings, publishing, checks and history.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "json_value.h"
#include "rule_value.h"
#include "v_device_interface.h"

// Declarations are enough here: the class holds only a weak_ptr parameter and a raw pointer to
// these types, so plug-in code needs neither definition.
class SMDController;
class DeviceServices;

// Adds slots 10 to 22 to the interface's table. The services further down are deliberately not
// virtual: making one virtual would take a slot and push SMDSPDevice's functions out of place.
class KPX_HOST_API SMDVDevice : public VDeviceInterface {
public:
    SMDVDevice();
    ~SMDVDevice() override;

    virtual void Reset();                                                              // 10
    virtual int InitV(SMDVDevice* parent, unsigned int index, const Json::Value& settings); // 11
    // The weak_ptr does not keep the controller alive, so an override that stores it must lock it
    // and test the result at each use.
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned int index,
                     const Json::Value& settings);                                     // 12
    virtual int InitSetting(const Json::Value& settings);                              // 13
    virtual bool IsSupportDevice(const std::string& type) const;                       // 14
    // 15. A plain device has no children.
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int /*index*/) {
        // The pointer is empty whatever the index, so a caller must test it before use.
        return std::shared_ptr<SMDVDevice>();
    }
    // 16.
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() {
        // Agrees with GetChildVDevice: a loop over the children simply does nothing. An override
        // of one should be matched by the other.
        return std::vector<std::shared_ptr<SMDVDevice>>();
    }
    virtual int SendSP(int type, const unsigned char* data, unsigned int length, bool urgent); // 17
    virtual int SendDelayData(int delay);                                              // 18
    virtual int SendDoData(int channel, char value);                                   // 19
    virtual int ReadDi(int channel);                                                   // 20
    virtual float ReadAi(int channel);                                                 // 21
    virtual float Get_SP_Value(unsigned int index, const std::string& name);           // 22

    // Agent services, called directly (not through the virtual table).
    int CheckThreshold(const std::string& name, const std::string& extra, const float& value,
                       int level);
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);
    bool CheckAOReport(const std::string& name, float value);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

    // These fields are part of the object layout that agent and plug-in share. Adding, reordering
    // or resizing one moves every later field, those of derived classes included, so both sides
    // must be rebuilt together.
    bool report_pending_ = false;
    std::int16_t round_status_ = 0;
    std::vector<rule_value> pending_rules_;
    std::vector<std::string> ao_names_;
    std::map<std::string, float> ao_values_;
    std::map<std::string, float> threshold_values_;
    std::map<std::string, int> threshold_levels_;

    // The agent's own services for this device; owned by the agent, never by the device.
    DeviceServices* services_ = nullptr;
};
