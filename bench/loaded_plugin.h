// The plug-in as the agent sees it: dlopened, its provider taken from
// get_providers, its devices made by create(). Devices must be destroyed before
// the LoadedPlugin, since their code lives in the library.
#pragma once

#include <memory>
#include <string>

#include "provider.h"
#include "sp_modbus.h"

class LoadedPlugin {
public:
    // Throws std::runtime_error naming the path when the library, its entry or
    // a Modbus device provider is missing.
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // A new device from the provider; the caller owns it.
    SPModbus* create() const;

private:
    void* library_ = nullptr;
    ProviderList providers_;
    SMDSPDeviceProvider* provider_ = nullptr;
};

// Where the build put the plug-in, unless KPX_BENCH_PLUGIN names another file.
std::string bench_plugin_path();
