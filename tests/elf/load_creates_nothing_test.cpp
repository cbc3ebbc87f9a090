// Loading the plug-in constructs nothing of its own: opening and closing the
// library, without calling get_providers, allocates and frees nothing. The
// second case shows the count does see the plug-in's allocations, so the first
// cannot pass because the plug-in's `new` went elsewhere.
// Complements the static check of the library's load-time initialisers
// (check_plugin_elf.sh no_load_time_objects), which covers static storage.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "provider.h"
#include "smd_sp_device.h"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

struct Counts {
    long allocations;
    long releases;
};
Counts counts() { return {g_allocations.load(), g_releases.load()}; }

} // namespace

// The host's operator new: the plug-in's references bind to it (it is exported).
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
namespace {
void release(void* block) noexcept {
    if (block != nullptr) ++g_releases;
    std::free(block);
}
} // namespace
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

TEST(PluginLoad, OpenAndCloseAllocateAndFreeNothing) {
    const Counts before = counts();
    void* library = dlopen(KPX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    const Counts loaded = counts();
    ASSERT_NE(library, nullptr) << dlerror();
    const bool has_entry = dlsym(library, "get_providers") != nullptr;
    const Counts looked_up = counts();
    const int closed = dlclose(library);
    const Counts after = counts();

    EXPECT_TRUE(has_entry);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(loaded.allocations - before.allocations, 0) << "allocations while loading";
    EXPECT_EQ(looked_up.allocations - loaded.allocations, 0) << "allocations resolving the entry";
    EXPECT_EQ(after.allocations - looked_up.allocations, 0) << "allocations while unloading";
    EXPECT_EQ(after.releases - before.releases, 0) << "objects freed by load or unload";
    EXPECT_EQ(dlopen(KPX_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded after dlclose";
}

TEST(PluginLoad, CountSeesTheProviderAndDeviceAllocations) {
    void* library = dlopen(KPX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetProvidersFn>(dlsym(library, "get_providers"));
    ASSERT_NE(entry, nullptr);

    const Counts before = counts();
    long after_list = 0;
    long after_device = 0;
    {
        ProviderList providers = entry();
        after_list = g_allocations.load();
        auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
        ASSERT_NE(provider, nullptr);
        std::unique_ptr<SMDSPDevice> device(provider->create());
        after_device = g_allocations.load();
    }
    const Counts after = counts();
    dlclose(library);

    // The provider with its count in one block, plus the list's storage.
    EXPECT_EQ(after_list - before.allocations, 2);
    EXPECT_GE(after_device - after_list, 1);
    EXPECT_EQ(after.allocations - before.allocations, after.releases - before.releases)
        << "every allocation of the plug-in is freed with its owner";
}
