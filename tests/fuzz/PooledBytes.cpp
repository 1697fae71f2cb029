// Pooled buffers: blocks of a power-of-two class, mapped once and kept, each followed by a guard
// page that stays poisoned. A buffer starts at its block's start; the rest of the block is
// poisoned while it is in use, all of it once it is given back, so a read past a buffer's end or
// after its release is reported as it would be for the heap.
#include "PooledBytes.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <sanitizer/asan_interface.h>

namespace KelbryFuzz {
namespace {

constexpr std::size_t GuardBytes = 4096;
constexpr int SmallestClassLog = 16; // 64 KiB: the class of every smaller buffer too
constexpr int ClassCount = 48 - SmallestClassLog;
// Blocks given back beyond this are unmapped: an input that queues hundreds of megabytes of
// chunks must not keep them resident for the rest of the run.
constexpr std::size_t MaxKeptBytes = std::size_t(256) << 20;

int ClassOf(std::size_t size) {
    int log = SmallestClassLog;
    while ((std::size_t(1) << log) < size) {
        ++log;
    }
    return log - SmallestClassLog;
}

std::size_t ClassBytes(int index) {
    return std::size_t(1) << (index + SmallestClassLog);
}

struct Pool {
    Pool() {
        // Room enough that the lists never grow inside an input: growing would leave heap
        // memory behind that libFuzzer counts as that input's leak.
        for (std::vector<unsigned char*>& list : free) {
            list.reserve(1024);
        }
    }
    std::mutex mutex;
    std::vector<unsigned char*> free[ClassCount]; // guarded by mutex
    std::size_t keptBytes = 0;                    // guarded by mutex: in the free lists
};

Pool& ThePool() {
    // Never destroyed: a playback thread may give a chunk back while the process exits.
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

void PrepareBytes() {
    ThePool();
}

unsigned char* TakeBytes(std::size_t size) {
    const int index = ClassOf(size);
    if (index >= ClassCount) {
        std::abort();
    }
    unsigned char* block = nullptr;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.free[index].empty()) {
            block = pool.free[index].back();
            pool.free[index].pop_back();
            pool.keptBytes -= ClassBytes(index);
        }
    }
    if (block == nullptr) {
        // Mapped directly, not from the heap: a block kept in the pool is no leak of the input
        // that first took it.
        void* mapped = mmap(nullptr, ClassBytes(index) + GuardBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            std::abort();
        }
        block = static_cast<unsigned char*>(mapped);
        ASAN_POISON_MEMORY_REGION(block, ClassBytes(index) + GuardBytes);
    }
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
}

void GiveBytes(unsigned char* bytes, std::size_t size) {
    if (bytes == nullptr) {
        return;
    }
    const int index = ClassOf(size);
    ASAN_POISON_MEMORY_REGION(bytes, ClassBytes(index));
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        std::vector<unsigned char*>& list = pool.free[index];
        if (pool.keptBytes + ClassBytes(index) <= MaxKeptBytes && list.size() < list.capacity()) {
            list.push_back(bytes);
            pool.keptBytes += ClassBytes(index);
            return;
        }
    }
    ASAN_UNPOISON_MEMORY_REGION(bytes, ClassBytes(index) + GuardBytes);
    munmap(bytes, ClassBytes(index) + GuardBytes);
}

} // namespace KelbryFuzz
