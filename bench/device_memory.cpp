// Memory of one KPX7040_R4 device: its size, the heap it holds after create() and
// after its settings, and the resident memory that DEVICES devices add to one
// process. Rounds write to standard output; the report goes to standard error.
// Usage: kpx-bench-memory [DEVICES]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "alloc_counter.h"
#include "idle_agent.h"
#include "kpx7040_r4.h"
#include "loaded_plugin.h"

namespace {

// Upper limit for the resident growth per device; the heap figures are not held against it.
constexpr long kTargetBytes = 2048;

// The second field of statm counts resident pages, hence the page size factor: 2500 pages of 4096
// bytes give 10,240,000. A failed read throws, which main turns into exit status 1.
long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    if (!(statm >> size >> resident)) throw std::runtime_error("cannot read /proc/self/statm");
    return resident * sysconf(_SC_PAGESIZE);
}

void report_heap(const char* what, const AllocStats& d) {
    std::fprintf(stderr, "%-34s %llu allocations, %llu bytes asked, %lld bytes held\n", what,
                 static_cast<unsigned long long>(d.allocations),
                 static_cast<unsigned long long>(d.requested_bytes),
                 static_cast<long long>(d.live_bytes));
}

} // namespace

int main(int argc, char** argv) {
    // atol yields 0 for text that is not a number, so such an argument ends in the usage message
    // too.
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: kpx-bench-memory [DEVICES]\n");
        return 2;
    }
    try {
        std::fprintf(stderr, "sizeof(KPX7040_R4) %zu, of which the record %zu and SPModbus %zu\n",
                     sizeof(KPX7040_R4), sizeof(kpx7040_r4_Data_t), sizeof(SPModbus));

        // Locals are destroyed in reverse order, so the devices declared further down go before
        // the services and line they point to, and before the library holding their code.
        LoadedPlugin plugin(bench_plugin_path());
        IdleServices services;
        IdleLine line;
        const Json::Value settings = bench_settings();

        // Taken after the settings object is built, so its heap is not charged to the device.
        const AllocStats start = alloc_stats();
        std::unique_ptr<SPModbus> one(plugin.create());
        const AllocStats created = alloc_stats();
        report_heap("one device after create():", created - start);
        attach_idle_agent(*one, services, line, 1);
        one->InitSetting(settings);
        // Still measured from start, so this figure includes what create() allocated.
        report_heap("one device after InitSetting:", alloc_stats() - start);
        // Besides showing what a round adds to the heap, this gets one-time costs of a first
        // round, such as the output buffer, out of the way before the resident baseline is read.
        run_round(*one);
        report_heap("one device after its first round:", alloc_stats() - start);

        // Declared outside the block because the verdict is printed after the devices are gone.
        double rss_per_device = 0;
        {
            // The pointer table is written before the first reading, so that its
            // pages are not counted as the devices'.
            std::vector<std::unique_ptr<SPModbus>> devices(static_cast<std::size_t>(count));
            const long rss_before = resident_bytes();
            const AllocStats heap_before = alloc_stats();
            for (long i = 0; i < count; ++i) {
                auto& device = devices[static_cast<std::size_t>(i)];
                // Ids start at 2 because the single device above has 1.
                device = make_idle_device(plugin, services, line,
                                          static_cast<std::uint32_t>(i + 2), settings);
                // A round writes to the device's memory, so its pages become resident and show in
                // the reading.
                run_round(*device);
            }
            const long rss_growth = resident_bytes() - rss_before;
            const AllocStats heap = alloc_stats() - heap_before;
            // Resident memory grows in whole pages, so a small count gives a coarse result: one
            // device that adds a single 4096-byte page shows 4096, while 10000 devices adding
            // 20,480,000 bytes show 2048.
            rss_per_device = static_cast<double>(rss_growth) / count;
            std::fprintf(stderr,
                         "%ld devices (created, set, one round each): resident +%ld bytes, "
                         "%.1f bytes per device; heap held %.1f bytes per device\n",
                         count, rss_growth, rss_per_device,
                         static_cast<double>(heap.live_bytes) / count);
        }
        // The other devices went with the vector at the end of the block; this was the last one,
        // so what remains is heap not returned since start.
        one.reset();
        std::fprintf(stderr, "after deleting every device: heap held %+lld bytes\n",
                     static_cast<long long>((alloc_stats() - start).live_bytes));
        // Exactly 2048 still counts as met. A miss is only reported and leaves the exit status at
        // 0.
        std::fprintf(stderr, "target %ld bytes per device: %s\n", kTargetBytes,
                     rss_per_device <= kTargetBytes ? "met" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpx-bench-memory: %s\n", e.what());
        return 1;
    }
    return 0;
}
