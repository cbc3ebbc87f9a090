// The built plug-in, opened as the agent opens it: dlopen, then get_providers by name.
#pragma once

#include <memory>

#include "provider.h"
#include "smd_sp_device.h"

class LoadedPlugin {
public:
    explicit LoadedPlugin(const char* path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    ProviderList get_providers() const { return entry_(); }
    // A device from the first provider's create(), owned by the caller.
    std::unique_ptr<SMDSPDevice> create_device() const;

    // The plug-in under test, opened once per test process and kept open.
    static const LoadedPlugin& shared();

private:
    void* handle_ = nullptr;
    GetProvidersFn entry_ = nullptr;
};
