#include "loaded_plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

LoadedPlugin::LoadedPlugin(const std::string& path) {
    // RTLD_NOW: every symbol is bound before the first measured call.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    }
    auto entry = reinterpret_cast<GetProvidersFn>(dlsym(library_, "get_providers"));
    if (entry == nullptr) {
        dlclose(library_);
        throw std::runtime_error(path + " has no get_providers");
    }
    providers_ = entry();
    for (const auto& provider : providers_) {
        provider_ = dynamic_cast<SMDSPDeviceProvider*>(provider.get());
        if (provider_ != nullptr) break;
    }
    if (provider_ == nullptr) {
        providers_.clear();
        dlclose(library_);
        throw std::runtime_error(path + " offers no serial device provider");
    }
}

LoadedPlugin::~LoadedPlugin() {
    providers_.clear(); // their destructors are in the library
    dlclose(library_);
}

SPModbus* LoadedPlugin::create() const {
    SMDSPDevice* device = provider_->create();
    auto* modbus = dynamic_cast<SPModbus*>(device);
    if (modbus == nullptr) {
        delete device;
        throw std::runtime_error("the plug-in's device is not a Modbus device");
    }
    return modbus;
}

std::string bench_plugin_path() {
    const char* chosen = std::getenv("KPX_BENCH_PLUGIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : KPX_BENCH_DEFAULT_PLUGIN;
}
