/*
 * Defines global operator new and delete on top of malloc, posix_memalign and free, so that
 * allocations can be counted and made to fail. The forms of new defined here reach Allocate or
 * AllocateAligned, and both call Count before asking for memory; the nothrow forms add NoThrow
 * around that. The process total and the tally of failures are atomic because threads share them,
 * while the thread's count and the armed size are thread-local.
 */
#include "ReplacedAllocation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> processAllocations{0};
thread_local std::uint64_t threadAllocations = 0;
// 0 means that no failure is armed. Being thread-local, an armed size cannot hit another thread's
// allocation.
thread_local std::size_t failingSize = 0;
std::atomic<int> injectedFailures{0};

void Count(std::size_t size) {
    processAllocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    // Disarmed before the throw, so one arming fails one allocation. The failed request has
    // already been counted.
    if (failingSize != 0 && size == failingSize) {
        failingSize = 0;
        ++injectedFailures;
        throw std::bad_alloc();
    }
}

void* Allocate(std::size_t size) {
    Count(size);
    // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
    // one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    Count(size);
    void* memory = nullptr;
    // posix_memalign refuses alignments below sizeof(void*): where that is 8, a request for 4
    // becomes 8. Its memory is released with free, so the aligned deletes need nothing special.
    if (posix_memalign(&memory, std::max(sizeof(void*), std::size_t(alignment)),
                       size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return memory;
}

template <class Allocation> void* NoThrow(Allocation allocation) noexcept {
    try {
        return allocation();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

namespace KelbryTest {

std::uint64_t ProcessAllocations() {
    return processAllocations.load(std::memory_order_relaxed);
}

std::uint64_t ThreadAllocations() {
    return threadAllocations;
}

void FailNextAllocationOfSize(std::size_t size) {
    failingSize = size;
}

int InjectedFailures() {
    return injectedFailures;
}

} // namespace KelbryTest

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([size] { return Allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([size] { return Allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
