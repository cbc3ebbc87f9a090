// The plug-in's entry and provider, reached as the agent reaches them.
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "plugin_under_test.h"
#include "provider.h"
#include "smd_sp_device.h"

namespace {

// Fetches the provider list from the plug-in's entry, casts the first provider to the device
// interface and creates devices from it. The cast gives null if the provider is of another kind,
// and at(0) throws if the list is empty. create() returns a raw pointer that the caller owns,
// hence the unique_ptr around each result.
const SMDSPDeviceProvider* as_device_provider(const ProviderList& providers) {
    return dynamic_cast<const SMDSPDeviceProvider*>(providers.at(0).get());
}

TEST(GetProviders, ReturnsOneNewModelProviderSolelyOwned) {
    const ProviderList providers = plugin_under_test().get_providers();
    ASSERT_EQ(providers.size(), 1u);
    ASSERT_NE(providers[0], nullptr);
    EXPECT_EQ(providers[0].use_count(), 1);
    EXPECT_NE(as_device_provider(providers), nullptr);
    const Provider& provider = *providers[0];
    // typeid names are implementation-defined and may be mangled, so the test searches for the
    // class name inside them.
    EXPECT_NE(std::string(typeid(provider).name()).find("KPX7040_R4Provider"), std::string::npos);
}

TEST(GetProviders, EachCallMakesAnIndependentProvider) {
    auto first = std::make_unique<ProviderList>(plugin_under_test().get_providers());
    const ProviderList second = plugin_under_test().get_providers();
    EXPECT_NE(first->at(0).get(), second.at(0).get());

    // Destroying the first list must not disturb the second, which then still has to create a
    // working device.
    first.reset();
    std::unique_ptr<SMDSPDevice> device(as_device_provider(second)->create());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "kpx7040_r4");
}

TEST(ProviderCreate, MakesDistinctDevicesThatOutliveTheProvider) {
    std::unique_ptr<SMDSPDevice> a;
    std::unique_ptr<SMDSPDevice> b;
    {
        // The list is the providers' sole owner and ends with this block, so the checks below run
        // on devices whose provider is gone.
        const ProviderList providers = plugin_under_test().get_providers();
        const SMDSPDeviceProvider* provider = as_device_provider(providers);
        a.reset(provider->create());
        b.reset(provider->create());
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->DeviceType(), "kpx7040_r4");
    EXPECT_EQ(b->DeviceType(), "kpx7040_r4");
    const SMDSPDevice& made = *a;
    EXPECT_NE(std::string(typeid(made).name()).find("KPX7040_R4"), std::string::npos);
}

} // namespace
