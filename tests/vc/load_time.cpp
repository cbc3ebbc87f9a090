// vc-load-time: how long the agent's loader takes to bring up the plug-in on
// this machine: the ELF check, dlopen, get_providers and the first device,
// timed N times (the first one apart: the page cache and lazy binding).
//
//   vc-load-time PLUGIN [N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/plugin_library.h"
#include "sp_modbus.h"

namespace {
double now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vc-load-time PLUGIN [N]\n");
        return 2;
    }
    const int count = argc == 3 ? std::atoi(argv[2]) : 20;
    if (count < 1) {
        std::fprintf(stderr, "vc-load-time: N must be at least 1\n");
        return 2;
    }
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double start = now_ms();
        PluginLibrary plugin;
        std::string error;
        if (!plugin.load(argv[1], error)) {
            std::fprintf(stderr, "vc-load-time: %s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<SPModbus> device = plugin.create_device(error);
        if (!device) {
            std::fprintf(stderr, "vc-load-time: %s\n", error.c_str());
            return 1;
        }
        times.push_back(now_ms() - start);
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    std::printf("plug-in load to first device: first %.2f ms; of %d: min %.2f, median %.2f, max %.2f ms\n",
                first, count, times.front(), times[times.size() / 2], times.back());
    return 0;
}
