// The plug-in's only entry. Loading registers nothing: every object comes from here
// or from a provider's create(), and belongs to the caller.
#include <memory>
#include <utility>

#include "kpx7040_r4_provider.h"
#include "provider.h"

ProviderList get_providers() {
    ProviderList providers;
    std::shared_ptr<Provider> provider = std::make_shared<KPX7040_R4Provider>();
    providers.push_back(std::move(provider));
    return providers;
}
