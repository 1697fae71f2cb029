// The ranges of a sound buffer's ring that a writer has locked or filled and the device has not
// yet played: the writer waits until its range is free, the device until its block is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Kelbry::Player {

// One recorded range of the ring, as byte offsets: [begin, end).
struct DataRegion {
    unsigned begin;
    unsigned end;
    bool filling; // locked by the writer and not yet unlocked
};

// Region bookkeeping shared by one writer and the audio callback. Every operation takes the
// region mutex for one pass over a short list; both waits block on one condition variable that
// every change notifies, so neither side spins. Only LockForFilling may grow the list, on the
// writer's side (and Snapshot copies it, for tests): the callback's path (CheckFilled,
// DelRegionIfEmpty) and Reset allocate nothing and keep the list's storage.
class FillRegions {
public:
    using Clock = std::chrono::steady_clock;

    enum class FillState {
        Covered,  // both ends of the range lie in filled regions
        Stopped,  // the stop predicate turned true first
        TimedOut, // the deadline passed first
    };

    FillRegions();
    FillRegions(const FillRegions&) = delete;
    FillRegions& operator=(const FillRegions&) = delete;

    // Writer: waits until no recorded region overlaps [from, to) (ranges that only touch do not
    // overlap), then records it as locked. The wait ends when the callback retires the
    // overlapping regions or Reset forgets them.
    void LockForFilling(unsigned from, unsigned to);
    // As LockForFilling, but gives up at `deadline`: returns false and records nothing.
    bool LockForFillingUntil(unsigned from, unsigned to, Clock::time_point deadline);

    // Writer: whether LockForFilling(from, to) would go on without waiting.
    bool CanLock(unsigned from, unsigned to) const;

    // Writer: marks the locked region that is exactly [from, to) filled. Returns whether one was.
    bool SetFilled(unsigned from, unsigned to);

    // Callback: waits until a filled region holds byte `from` and a filled region holds byte
    // `to` − 1 (the two need not be the same; the bytes between are not examined), until
    // `stopRequested()` is true, or until `deadline`. `stopRequested` is evaluated under the
    // region mutex, so whoever raises it must call Wake afterwards. When covered, and
    // `regionEndsInside` is given, it tells whether a region may end in (from, to]: false means
    // DelRegionIfEmpty(from, to) would find nothing to remove.
    template <class StopPredicate>
    FillState CheckFilled(unsigned from, unsigned to, Clock::time_point deadline,
                          StopPredicate&& stopRequested, bool* regionEndsInside = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        bool covered = false;
        unsigned startRegionEnd = 0;
        const bool ended = changed.wait_until(lock, deadline, [&] {
            covered = IsCoveredLocked(from, to, &startRegionEnd);
            return covered || stopRequested();
        });
        if (covered) {
            if (regionEndsInside) {
                // Recorded regions never overlap: while the region holding `from` reaches past
                // `to`, no other one can end inside the range.
                *regionEndsInside = startRegionEnd <= to;
            }
            return FillState::Covered;
        }
        return ended ? FillState::Stopped : FillState::TimedOut;
    }

    // Callback: removes every filled region whose end lies in (from, to], keeping the order of
    // the rest. Locked regions stay. Returns the number removed.
    std::size_t DelRegionIfEmpty(unsigned from, unsigned to);

    // Forgets every region, locked or filled; a writer waiting to lock goes on at once.
    void Reset();

    // Wakes every waiter to re-evaluate its condition; call after raising a stop request.
    void Wake();

    // A copy of the list, in the order the ranges were locked. Allocates: not for the callback.
    std::vector<DataRegion> Snapshot() const;
    std::size_t Count() const;

private:
    bool OverlapsLocked(unsigned from, unsigned to) const;
    // Also gives the end of the filled region that holds `from`, when there is one.
    bool IsCoveredLocked(unsigned from, unsigned to, unsigned* startRegionEnd) const;
    void AppendLocked(unsigned from, unsigned to);

    // Last in the lock order: taken with SDL's device lock held (by the callback) and never
    // held while calling out.
    mutable std::mutex mutex;
    std::condition_variable changed; // notified after every change to `regions` and by Wake
    std::vector<DataRegion> regions; // guarded by mutex; recorded ranges never overlap
};

} // namespace Kelbry::Player
