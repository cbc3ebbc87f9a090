// Heap allocations per sweep and per round of the loaded plug-in, counted by the
// replaced operator new. Rounds write their "rvSize is" lines to standard output
// (send it to /dev/null); the report goes to standard error.
// Usage: kpx-bench-allocs [ROUNDS]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "alloc_counter.h"
#include "idle_agent.h"
#include "loaded_plugin.h"

namespace {

struct Counted {
    AllocStats heap;
    long long malloc_in_use = 0; // change of glibc's in-use bytes: also sees plain malloc
};

template <typename Work>
Counted count(int times, Work work) {
    const AllocStats before = alloc_stats();
    const long long in_use_before = static_cast<long long>(mallinfo2().uordblks);
    for (int i = 0; i < times; ++i) work();
    Counted c;
    c.heap = alloc_stats() - before;
    c.malloc_in_use = static_cast<long long>(mallinfo2().uordblks) - in_use_before;
    return c;
}

void report(const char* what, int times, const Counted& c) {
    std::fprintf(stderr, "%-58s %8.3f allocations  %8.1f bytes  (%d runs, heap in use %+lld B)\n",
                 what, static_cast<double>(c.heap.allocations) / times,
                 static_cast<double>(c.heap.requested_bytes) / times, times, c.malloc_in_use);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: kpx-bench-allocs [ROUNDS]\n");
        return 2;
    }
    try {
        LoadedPlugin plugin(bench_plugin_path());
        IdleServices services;
        IdleLine line;
        const std::unique_ptr<SPModbus> device =
            make_idle_device(plugin, services, line, 1, bench_settings());

        const Counted first = count(1, [&] { run_round(*device); });
        report("first round in this process (stdio buffer via malloc)", 1, first);

        const Counted sweeps = count(rounds, [&] { run_sweep(*device); });
        report("sweep (poll, answers 1-11)", rounds, sweeps);

        const Counted answers = count(rounds, [&] {
            device->block_index_ = 1;
            file_answer(*device);
        });
        report("one answer (block 1, issues the next read)", rounds, answers);

        const Counted full = count(rounds, [&] { run_round(*device); });
        report("round (poll, 12 answers, completion; no names, no rules)", rounds, full);

        // The counter sees the plug-in's allocations: the round copies each name
        // it checks, and a name too long for the string's inline buffer costs one.
        device->ao_names_.assign(1, std::string(40, 'n'));
        device->ao_values_[device->ao_names_[0]] = 1.0f;
        const Counted named = count(rounds, [&] { run_round(*device); });
        report("counter check: round with one 40-character name", rounds, named);
        device->ao_names_.clear();
        device->ao_values_.clear();

        const bool met = sweeps.heap.allocations == 0 && full.heap.allocations == 0 &&
                         named.heap.allocations == static_cast<unsigned long long>(rounds);
        std::fprintf(stderr, "target 0 per sweep and per round: %s\n", met ? "met" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpx-bench-allocs: %s\n", e.what());
        return 1;
    }
    return 0;
}
