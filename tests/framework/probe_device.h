// A model of the tests' own that keeps every default of UniDataDevice, on a small record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compact_time.h"
#include "sp_modbus.h"
#include "uni_data_device.h"

#pragma pack(push, 1)
struct probe_Data_t {
    std::uint32_t id;
    std::uint8_t data[5];
    TTime round_time;
};
#pragma pack(pop)

constexpr int kProbeRecordTypeId = 901;

class ProbeDevice : public UniDataDevice<probe_Data_t, SPModbus, kProbeRecordTypeId> {
public:
    int process_payload(SPModbus::tab_type, unsigned int) override { return 0; }
};

// Overrides the hook and the publish slot, to show how the template calls them.
class HookedProbeDevice : public ProbeDevice {
public:
    std::vector<std::string> calls;
    void RunCheckThreshold() override { calls.push_back("hook"); }
    int SendSP(int, const unsigned char*, unsigned int, bool) override {
        calls.push_back("own SendSP");
        return 0;
    }
    void Reset() override {
        calls.push_back("reset");
        ProbeDevice::Reset();
    }
};
