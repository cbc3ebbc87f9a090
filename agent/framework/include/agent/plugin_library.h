// A device plug-in loaded with dlopen: its get_providers entry, the provider list
// it returned, and devices made by its first serial-device provider.
//
// Who frees what: devices from create_device() belong to the caller and must be
// destroyed before this object, which releases the providers and then unloads the
// library. Plug-in and agent must share the C++ standard library.
#pragma once

#include <memory>
#include <string>

#include "provider.h"

class SPModbus;

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library and asks it for its providers; one line in `error` if
    // the path does not exist, is no loadable library or is not a device plug-in.
    bool load(const std::string& path, std::string& error);

    // A new device of the plug-in's model, which must be a Modbus device.
    std::unique_ptr<SPModbus> create_device(std::string& error) const;

    // A fresh provider list from the plug-in's entry, owned by the caller.
    ProviderList get_providers() const { return entry_(); }

private:
    void* handle_ = nullptr;
    GetProvidersFn entry_ = nullptr;
    std::string path_;
    ProviderList providers_;
    SMDSPDeviceProvider* provider_ = nullptr; // one of providers_
};
