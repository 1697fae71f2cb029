// Included by hosts: the atomic counter that reference-counted objects embed as their member
// `refCount`.
#pragma once

#include <atomic>

#include "EngineApi.h"

namespace Kelbry {

// A new counter starts at 0; the factory that hands the object out adds the first reference.
// Safe to use from any thread at once.
class KELBRY_ENGINE_API RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) = delete;
    RefCountImpl& operator=(const RefCountImpl&) = delete;

    int AddRefImpl() const { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the count after the decrement. Acquire-release so that the thread that sees 0 sees
    // every write the other holders made before they let go.
    int ReleaseImpl() const { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int GetRefCountImpl() const { return count.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int> count{0};
};

} // namespace Kelbry
