// Two builds of the plug-in that differ in behaviour (the variant's devices run
// at another line speed), loaded in one process: each runs its own code, even
// when the first is loaded RTLD_GLOBAL, where anything it exported would take the
// place of the second's; and either can be unloaded, really, while the other's
// devices keep working.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx7040_r4_data.h"
#include "provider.h"
#include "recording_agent.h"
#include "sp_modbus.h"

namespace {

struct Build {
    const char* path;
    int baud_rate;
};
const Build kBuilds[] = {{KPX_PLUGIN_PATH, 9600}, {KPX_VARIANT_PATH, KPX_VARIANT_BAUD_RATE}};

struct Loaded {
    void* handle = nullptr;
    ProviderList providers;
    std::unique_ptr<SPModbus> device;
};

void load(Loaded& loaded, const Build& build, int flags) {
    loaded.handle = dlopen(build.path, RTLD_NOW | flags);
    ASSERT_NE(loaded.handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetProvidersFn>(dlsym(loaded.handle, "get_providers"));
    ASSERT_NE(entry, nullptr);
    loaded.providers = entry();
    const auto* provider = dynamic_cast<const SMDSPDeviceProvider*>(loaded.providers.at(0).get());
    ASSERT_NE(provider, nullptr);
    loaded.device.reset(dynamic_cast<SPModbus*>(provider->create()));
    ASSERT_NE(loaded.device, nullptr);
}

// A whole round of the device: its own line speed, twelve reads, one record.
void expect_working(SPModbus& device, const Build& build, int tag) {
    EXPECT_EQ(device.baud_rate_, build.baud_rate) << build.path;
    RecordingAgent agent;
    agent.attach(device);
    capture_stdout([&] {
        device.RefreshStatus();
        for (int block = 1; block <= kKpxBlockCount; ++block) {
            std::memset(device.payload_, tag + block, kKpxBlockBytes);
            device.process_payload(SPModbus::TAB_HOLDING_REGISTERS, kKpxBlockBytes);
        }
    });
    EXPECT_EQ(agent.reads.size(), 12u) << build.path;
    ASSERT_EQ(agent.published.size(), 1u) << build.path;
    EXPECT_EQ(agent.published[0].bytes[4 + kKpxBlockBytes * 11], tag + 12) << build.path;
}

// (which build is loaded first, RTLD_GLOBAL; which build is unloaded first)
class TwoBuilds : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TwoBuilds, EachRunsItsOwnCodeAndOutlivesTheOther) {
    const int global = std::get<0>(GetParam());
    const int unloaded = std::get<1>(GetParam());
    Loaded loaded[2];
    load(loaded[global], kBuilds[global], RTLD_GLOBAL);
    load(loaded[1 - global], kBuilds[1 - global], RTLD_LOCAL);
    for (int i = 0; i < 2; ++i) expect_working(*loaded[i].device, kBuilds[i], 10 * i);

    Loaded& gone = loaded[unloaded];
    gone.device.reset();
    gone.providers.clear();
    EXPECT_EQ(dlclose(gone.handle), 0);
    EXPECT_EQ(dlopen(kBuilds[unloaded].path, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "still loaded: the other build holds on to it";

    Loaded& kept = loaded[1 - unloaded];
    expect_working(*kept.device, kBuilds[1 - unloaded], 50);
    const auto* provider = dynamic_cast<const SMDSPDeviceProvider*>(kept.providers.at(0).get());
    std::unique_ptr<SPModbus> another(dynamic_cast<SPModbus*>(provider->create()));
    ASSERT_NE(another, nullptr);
    expect_working(*another, kBuilds[1 - unloaded], 70);
    another.reset();
    kept.device.reset();
    kept.providers.clear();
    EXPECT_EQ(dlclose(kept.handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoBuilds,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 0 ? "release" : "variant") +
                                    "_global_" +
                                    (std::get<1>(info.param) == 0 ? "release" : "variant") +
                                    "_unloaded";
                         });

} // namespace
