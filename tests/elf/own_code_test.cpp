// The plug-in keeps its own code: this host exports other definitions of names
// the plug-in has code for (its template's round completion for this record, the
// device's answer handler, the template's diagnostics stream), as an agent or
// another plug-in built at another time could. The plug-in, loaded by the
// agent's loader, still runs its own, and the agent's casts across the boundary,
// which match the plug-in's type_info copies by name, still hold.
#include <cxxabi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx7040_r4.h"
#include "plugin_under_test.h"
#include "provider.h"
#include "recording_agent.h"
#include "uni_data_out.h"

namespace {
int g_host_calls = 0;
std::ostringstream g_host_out;
} // namespace

template <>
void UniDataDevice<kpx7040_r4_Data_t, SPModbus, kKpxRecordTypeId>::RoundDone() {
    ++g_host_calls;
}
int KPX7040_R4::process_payload(SPModbus::tab_type, unsigned int) {
    ++g_host_calls;
    return 7;
}
std::ostream& uni_data::out = g_host_out;

namespace {

TEST(OwnCode, RoundsRunThePluginsCodeNotTheHostsDefinitions) {
    std::unique_ptr<SPModbus> device = create_device_under_test();
    RecordingAgent agent;
    agent.attach(*device);
    std::vector<int> results;
    bool restored = false;
    const std::string printed = capture_stdout([&] {
        device->RefreshStatus();
        for (int block = 1; block <= kKpxBlockCount; ++block) {
            std::memset(device->payload_, block, kKpxBlockBytes);
            results.push_back(device->process_payload(SPModbus::TAB_HOLDING_REGISTERS, 70));
        }
        restored = device->LoadFromCache(std::string(sizeof(kpx7040_r4_Data_t), '\x11'));
    });

    EXPECT_EQ(g_host_calls, 0);
    EXPECT_EQ(results, std::vector<int>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    EXPECT_TRUE(restored);
    EXPECT_EQ(g_host_out.str(), "");
    EXPECT_EQ(printed, "rvSize is 0\nrvSize is 0\n");
    ASSERT_EQ(agent.reads.size(), 12u);
    EXPECT_EQ(agent.reads.back().start, 0x0C00);
    ASSERT_EQ(agent.published.size(), 2u);
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(agent.published[0].bytes[4 + kKpxBlockBytes * (block - 1)], block);
    EXPECT_EQ(agent.published[1].bytes[4], 0x11);
    EXPECT_TRUE(device->data_ready_);
}

// The provider classes are inline-only, so the plug-in has its own type_info for
// them; SPModbus has out-of-line virtuals, so its type_info is the agent's.
TEST(OwnCode, AgentsCastsMatchThePluginsTypes) {
    const ProviderList providers = plugin_under_test().get_providers();
    const Provider& provider = *providers.at(0);
    const auto* made = dynamic_cast<const abi::__si_class_type_info*>(&typeid(provider));
    ASSERT_NE(made, nullptr);
    const std::type_info& base = *made->__base_type;
    EXPECT_NE(&base, &typeid(SMDSPDeviceProvider)) << "the premise: a type_info of its own";
    EXPECT_EQ(base, typeid(SMDSPDeviceProvider));
    const auto* device_provider = dynamic_cast<const SMDSPDeviceProvider*>(&provider);
    ASSERT_NE(device_provider, nullptr);

    std::unique_ptr<SMDSPDevice> device(device_provider->create());
    EXPECT_NE(dynamic_cast<SPModbus*>(device.get()), nullptr);
    EXPECT_NE(dynamic_cast<VDeviceInterface*>(device.get()), nullptr);
    const SMDSPDevice& held = *device;
    const auto* model = dynamic_cast<const abi::__si_class_type_info*>(&typeid(held));
    ASSERT_NE(model, nullptr);
    const auto* generic = dynamic_cast<const abi::__si_class_type_info*>(model->__base_type);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->__base_type, &typeid(SPModbus)) << "the agent's own type_info";
}

} // namespace
