// The built plug-in, loaded once per test process as the agent loads it, and kept loaded.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "agent/plugin_library.h"
#include "sp_modbus.h"

inline const PluginLibrary& plugin_under_test() {
    static PluginLibrary library;
    static const bool loaded = [] {
        std::string error;
        if (!library.load(KPX_PLUGIN_PATH, error)) throw std::runtime_error(error);
        return true;
    }();
    static_cast<void>(loaded);
    return library;
}

// A new device of the plug-in, owned by the caller.
inline std::unique_ptr<SPModbus> create_device_under_test() {
    std::string error;
    std::unique_ptr<SPModbus> device = plugin_under_test().create_device(error);
    if (device == nullptr) throw std::runtime_error(error);
    return device;
}
