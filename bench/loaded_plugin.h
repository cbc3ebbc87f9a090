// The plug-in as the agent sees it (the agent's own loader), failing loudly:
// a bench has nothing sensible to do without it. Devices must be destroyed
// before the LoadedPlugin, since their code lives in the library.
#pragma once

#include <string>

#include "agent/plugin_library.h"
#include "sp_modbus.h"

class LoadedPlugin {
public:
    // Throws std::runtime_error naming the path when the library, its entry or
    // a Modbus device provider is missing.
    explicit LoadedPlugin(const std::string& path);

    // A new device from the provider; the caller owns it.
    SPModbus* create() const;

private:
    PluginLibrary library_;
};

// Where the build put the plug-in, unless KPX_BENCH_PLUGIN names another file.
std::string bench_plugin_path();
