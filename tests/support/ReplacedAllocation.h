// The global allocation functions replaced by counting ones on top of malloc, with a failure that
// can be injected. Not part of kelbry_test_support: a program that wants them compiles
// ReplacedAllocation.cpp into itself, and every library it loads then allocates through them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KelbryTest {

// Allocations through any form of operator new since the program started: on every thread, and
// on the calling thread.
std::uint64_t ProcessAllocations();
std::uint64_t ThreadAllocations();

// The next allocation of exactly `size` bytes on the calling thread throws std::bad_alloc (the
// nothrow forms return null); 0 cancels. Returns how many such failures have been injected.
void FailNextAllocationOfSize(std::size_t size);
int InjectedFailures();

} // namespace KelbryTest
