/*
 * Opens a plug-in for as long as the object lives, looks up its entry function once, and makes
 * devices through the first provider that function lists.
 */
#include "loaded_plugin.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

LoadedPlugin::LoadedPlugin(const char* path) {
    // RTLD_NOW: every framework and JsonCpp symbol must bind to this process now.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    entry_ = reinterpret_cast<GetProvidersFn>(dlsym(handle_, "get_providers"));
    if (entry_ == nullptr) {
        // A destructor does not run for an object whose constructor threw, so the handle has to be
        // closed here, before the throw.
        dlclose(handle_);
        throw std::runtime_error("the plug-in has no get_providers");
    }
}

LoadedPlugin::~LoadedPlugin() { dlclose(handle_); }

std::unique_ptr<SMDSPDevice> LoadedPlugin::create_device() const {
    const ProviderList providers = get_providers();
    const auto* provider = dynamic_cast<const SMDSPDeviceProvider*>(providers.at(0).get());
    if (provider == nullptr) throw std::runtime_error("the provider does not make devices");
    return std::unique_ptr<SMDSPDevice>(provider->create());
}

const LoadedPlugin& LoadedPlugin::shared() {
    static const LoadedPlugin plugin(KPX_PLUGIN_PATH);
    return plugin;
}
