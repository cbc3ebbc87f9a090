// What a device's Get_Value refuses with, or a marker if it returned.
#pragma once

#include <stdexcept>
#include <string>

#include "v_device_interface.h"

inline std::string refusal_of(const VDeviceInterface& device, unsigned int index = 0,
                              const std::string& name = "") {
    try {
        device.Get_Value(index, name);
    } catch (const std::out_of_range& refusal) {
        return refusal.what();
    }
    return "<returned a value>";
}
