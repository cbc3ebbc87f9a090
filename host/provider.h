// What a plug-in hands the agent: providers that make its devices.
//
// The agent resolves the unmangled `get_providers`, calls it, and owns the list
// it returns; each provider's create() returns a new device that the caller owns
// and destroys through its virtual destructor. Both sides must use the same
// C++ standard library, as std::vector and std::shared_ptr cross the boundary.
#pragma once

#include <memory>
#include <vector>

#include "host_api.h"

class SMDSPDevice;

class KPX_HOST_API Provider {
public:
    Provider() = default;
    virtual ~Provider() {}
};

class KPX_HOST_API SMDSPDeviceProvider : public Provider {
public:
    SMDSPDeviceProvider() = default;
    ~SMDSPDeviceProvider() override {}
    virtual SMDSPDevice* create() const = 0;
};

using ProviderList = std::vector<std::shared_ptr<Provider>>;

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
// C linkage only for the plain symbol name; both sides are C++.
extern "C" KPX_HOST_API ProviderList get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

using GetProvidersFn = ProviderList (*)();
