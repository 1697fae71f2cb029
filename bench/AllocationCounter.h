// Counts every operator new in the process, so that a benchmark can show that a path allocates
// nothing.
#pragma once

#include <cstdint>

namespace KelbryBench {

// Allocations made through any form of operator new since the program started, on any thread.
std::uint64_t AllocationCount();

} // namespace KelbryBench
