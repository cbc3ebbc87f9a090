/*
 * Replaces the global operator new and delete so that successful allocations and non-null frees
 * update one shared set of counters. The allocating forms all reach counted_alloc, the throwing
 * ones through a wrapper that turns null into std::bad_alloc; the freeing forms all reach
 * counted_free. A measurement copies the counters before and after the work and subtracts the two
 * copies.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

AllocStats g_stats;

// Returns null on failure before any counter moves, so a refused request leaves the statistics as
// they were.
void* counted_alloc(std::size_t size, std::size_t alignment) {
    // malloc(0) may return null, which would pass for a failure, while operator new owes a real
    // pointer. An empty request therefore counts as one byte.
    if (size == 0) size = 1;
    void* p = nullptr;
    // malloc already meets alignments up to max_align_t. Where that is 16, a request for 64 takes
    // the posix_memalign branch.
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr) return nullptr;
    ++g_stats.allocations;
    g_stats.requested_bytes += size;
    // Counts the usable size, not the requested one, because counted_free can learn only that from
    // the pointer; both must use the same measure for live_bytes to balance.
    g_stats.live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    return p;
}

void* counted_alloc_or_throw(std::size_t size, std::size_t alignment) {
    void* p = counted_alloc(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    ++g_stats.deallocations;
    // The size has to be read before free, while the block is still valid.
    g_stats.live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

} // namespace

AllocStats alloc_stats() { return g_stats; }

AllocStats operator-(const AllocStats& after, const AllocStats& before) {
    AllocStats d;
    d.allocations = after.allocations - before.allocations;
    d.deallocations = after.deallocations - before.deallocations;
    d.requested_bytes = after.requested_bytes - before.requested_bytes;
    // Signed, so it goes negative when more was freed than allocated between the snapshots.
    d.live_bytes = after.live_bytes - before.live_bytes;
    return d;
}

void* operator new(std::size_t size) { return counted_alloc_or_throw(size, kPlain); }
void* operator new[](std::size_t size) { return counted_alloc_or_throw(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t al) {
    return counted_alloc_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return counted_alloc_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(al));
}

// free takes blocks from malloc and posix_memalign alike, so the size and alignment arguments
// below can be ignored.
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_free(p);
}
