// Heap use as seen by the replaced global operator new/delete of a bench program.
// The program's definitions preempt libstdc++'s, so a loaded plug-in's allocations
// (and the standard library's on its behalf) are counted too. Single-threaded use.
#pragma once

#include <cstdint>

struct AllocStats {
    std::uint64_t allocations = 0;   // calls of any operator new
    std::uint64_t deallocations = 0; // calls of any operator delete with a non-null pointer
    std::uint64_t requested_bytes = 0;
    std::int64_t live_bytes = 0; // usable bytes of the blocks still held (malloc_usable_size)
};

AllocStats alloc_stats();

// Change between two snapshots.
AllocStats operator-(const AllocStats& after, const AllocStats& before);
