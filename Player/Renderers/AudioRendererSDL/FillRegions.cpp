// Region bookkeeping of a sound buffer's ring.
#include "FillRegions.h"

#include <algorithm>

namespace Kelbry::Player {
namespace {

// The writer keeps at most the two halves of the ring recorded; room for a few more means the
// list never grows in normal play.
constexpr std::size_t InitialRegionCapacity = 8;

} // namespace

FillRegions::FillRegions() {
    regions.reserve(InitialRegionCapacity);
}

// Blocks without limit until no recorded region, filling or filled, overlaps the range. The check
// and the append share one lock, so two writers cannot both claim it.
void FillRegions::LockForFilling(unsigned from, unsigned to) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !OverlapsLocked(from, to); });
    AppendLocked(from, to);
}

// On false nothing has been recorded, so there is no region to mark filled.
bool FillRegions::LockForFillingUntil(unsigned from, unsigned to, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_until(lock, deadline, [&] { return !OverlapsLocked(from, to); })) {
        return false;
    }
    AppendLocked(from, to);
    return true;
}

// The answer holds only for the moment: another thread may claim the range once the mutex is
// released.
bool FillRegions::CanLock(unsigned from, unsigned to) const {
    std::lock_guard<std::mutex> lock(mutex);
    return !OverlapsLocked(from, to);
}

// Matches only the exact bounds given when locking. Returns false when no such region is being
// filled, for instance after a Reset dropped it.
bool FillRegions::SetFilled(unsigned from, unsigned to) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (DataRegion& region : regions) {
            if (region.filling && region.begin == from && region.end == to) {
                region.filling = false;
                found = true;
            }
        }
    }
    if (found) {
        changed.notify_all();
    }
    return found;
}

std::size_t FillRegions::DelRegionIfEmpty(unsigned from, unsigned to) {
    std::size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A region goes once its end lies past from and no further than to: with a region 0 to
        // 100, the range 90 to 100 removes it, while 50 to 90 leaves it.
        const auto played = [&](const DataRegion& region) {
            return !region.filling && from < region.end && region.end <= to;
        };
        const auto kept = std::remove_if(regions.begin(), regions.end(), played);
        removed = static_cast<std::size_t>(regions.end() - kept);
        regions.erase(kept, regions.end());
    }
    if (removed != 0) {
        changed.notify_all();
    }
    return removed;
}

// Drops regions still being filled as well, so every waiter finds its range free.
void FillRegions::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        regions.clear();
    }
    changed.notify_all();
}

void FillRegions::Wake() {
    // Taking the mutex orders the caller's stop request before any waiter's next check, so a
    // waiter that checked just before cannot miss this notification.
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
}

std::vector<DataRegion> FillRegions::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return regions;
}

std::size_t FillRegions::Count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return regions.size();
}

// Ranges are half-open, so 0 to 100 and 100 to 200 do not overlap. The caller holds the mutex.
bool FillRegions::OverlapsLocked(unsigned from, unsigned to) const {
    return std::any_of(regions.begin(), regions.end(), [&](const DataRegion& region) {
        return region.begin < to && from < region.end;
    });
}

bool FillRegions::IsCoveredLocked(unsigned from, unsigned to, unsigned* startRegionEnd) const {
    bool startCovered = false;
    bool endCovered = false;
    for (const DataRegion& region : regions) {
        if (region.filling) {
            continue;
        }
        // Start and end may lie in different regions: with 0 to 100 and 100 to 200 filled, 90 to
        // 110 is covered and startRegionEnd becomes 100.
        if (!startCovered && region.begin <= from && from < region.end) {
            startCovered = true;
            *startRegionEnd = region.end;
        }
        endCovered = endCovered || (region.begin < to && to <= region.end);
    }
    return startCovered && endCovered;
}

void FillRegions::AppendLocked(unsigned from, unsigned to) {
    regions.push_back(DataRegion{from, to, true});
}

} // namespace Kelbry::Player
