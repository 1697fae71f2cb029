// Replaces the global allocation functions of the benchmark executable (and so of every library
// it loads) with counting ones on top of malloc.
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so it is ready even for allocations made by static constructors that run
// before main. Relaxed order is enough, as the count guards no other data.
std::atomic<std::uint64_t> allocations{0};

void* Allocate(std::size_t size) {
    // Counted before the attempt, so a failed allocation is included.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for exhaustion here, so an empty request
    // asks for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    // posix_memalign rejects an alignment below the size of a pointer, so smaller ones are raised:
    // 4 becomes 8 on a 64-bit platform.
    if (posix_memalign(&p, std::max(sizeof(void*), std::size_t(alignment)), size == 0 ? 1 : size) !=
        0) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

namespace KelbryBench {

// The total only grows and frees do not lower it; to measure a stretch of code, subtract the
// reading before it from the one after.
std::uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

} // namespace KelbryBench

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so bad_alloc becomes the
    // null this form promises.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Memory from posix_memalign is released with plain free, so the aligned forms need no alignment.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
