// A plug-in whose call throws something that is no std::exception: get_providers
// itself when built with KPX_THROW_IN_GET_PROVIDERS, else its provider's create().
#include "provider.h"

namespace {
class ThrowingProvider : public SMDSPDeviceProvider {
public:
    SMDSPDevice* create() const override { throw 7; }
};
} // namespace

extern "C" ProviderList get_providers() {
#ifdef KPX_THROW_IN_GET_PROVIDERS
    throw 7;
#else
    return {std::make_shared<ThrowingProvider>()};
#endif
}
