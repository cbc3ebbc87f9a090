// Device of the KPX7040_R4 unit: sweeps twelve blocks of 35 holding registers
// (0x0100, 0x0200, ... 0x0C00) into its record and completes a round after the last.
// Made by KPX7040_R4Provider; owned by the agent, destroyed through the virtual destructor.
#pragma once

#include <string>

#include "json_value.h"
#include "kpx7040_r4_data.h"
#include "sp_modbus.h"
#include "uni_data_device.h"

class KPX7040_R4 : public UniDataDevice<kpx7040_r4_Data_t, SPModbus, kKpxRecordTypeId> {
public:
    KPX7040_R4();
    ~KPX7040_R4() override;

    // Never returns: refuses with the reason (not ready, timed out, not supported).
    float Get_Value(unsigned int index, const std::string& name) const override;
    // Only the record id and the agent's reader: this model has no settings of its own.
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type table, unsigned int length) override;
    int on_error() override;
};
