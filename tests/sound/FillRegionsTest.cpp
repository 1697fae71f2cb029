// The region rules of a sound buffer's ring, driven directly: which ranges overlap, which blocks
// are covered, which regions a played part retires, and what wakes each wait.
#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/FillRegions.h"
#include "PollUntil.h"

namespace Kelbry::Player {

bool operator==(const DataRegion& a, const DataRegion& b) {
    return a.begin == b.begin && a.end == b.end && a.filling == b.filling;
}

std::ostream& operator<<(std::ostream& out, const DataRegion& region) {
    return out << "[" << region.begin << ", " << region.end << ")"
               << (region.filling ? " locked" : " filled");
}

namespace {

using Clock = FillRegions::Clock;
using FillState = FillRegions::FillState;
using Test::PollUntil;

constexpr bool Locked = true;
constexpr bool Filled = false;

// Records `regions` in order, as a writer would: lock each, then unlock the filled ones.
void Record(FillRegions& list, const std::vector<DataRegion>& regions) {
    for (const DataRegion& region : regions) {
        ASSERT_TRUE(list.LockForFillingUntil(region.begin, region.end, Clock::now()));
        if (!region.filling) {
            ASSERT_TRUE(list.SetFilled(region.begin, region.end));
        }
    }
}

bool NeverStop() {
    return false;
}

enum class Op {
    Lock,      // CanLock and LockForFillingUntil(from, to) without waiting; result: recorded or not
    SetFilled, // SetFilled(from, to); result: whether a region matched
    Check,     // CheckFilled(from, to) without waiting; result: covered or not
    Retire,    // DelRegionIfEmpty(from, to); result: number removed
};

struct RegionCase {
    const char* name;
    std::vector<DataRegion> before;
    Op op;
    unsigned from;
    unsigned to;
    int result;
    std::vector<DataRegion> after; // the list afterwards, in order
};

void PrintTo(const RegionCase& c, std::ostream* out) {
    *out << c.name;
}

class RegionRules : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionRules, ApplyToTheList) {
    const RegionCase& c = GetParam();
    FillRegions list;
    Record(list, c.before);
    int result = -1;
    switch (c.op) {
    case Op::Lock:
        EXPECT_EQ(list.CanLock(c.from, c.to), c.result == 1);
        result = list.LockForFillingUntil(c.from, c.to, Clock::now()) ? 1 : 0;
        break;
    case Op::SetFilled:
        result = list.SetFilled(c.from, c.to) ? 1 : 0;
        break;
    case Op::Check:
        result = list.CheckFilled(c.from, c.to, Clock::now(), NeverStop) == FillState::Covered;
        break;
    case Op::Retire:
        result = static_cast<int>(list.DelRegionIfEmpty(c.from, c.to));
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(list.Snapshot(), c.after);
}

const RegionCase RegionCases[] = {
    // Overlap: any recorded region, locked or filled, with begin < to and from < end.
    {"LockIntoEmptyList", {}, Op::Lock, 0, 10, 1, {{0, 10, Locked}}},
    {"LockTouchingAfter",
     {{0, 10, Locked}},
     Op::Lock,
     10,
     20,
     1,
     {{0, 10, Locked}, {10, 20, Locked}}},
    {"LockTouchingBefore",
     {{10, 20, Filled}},
     Op::Lock,
     0,
     10,
     1,
     {{10, 20, Filled}, {0, 10, Locked}}},
    {"LockOverlappingLastByte", {{0, 10, Locked}}, Op::Lock, 9, 20, 0, {{0, 10, Locked}}},
    {"LockOverlappingFirstByte", {{10, 20, Locked}}, Op::Lock, 0, 11, 0, {{10, 20, Locked}}},
    {"LockInsideFilled", {{0, 100, Filled}}, Op::Lock, 40, 60, 0, {{0, 100, Filled}}},
    {"LockAroundFilled", {{40, 60, Filled}}, Op::Lock, 0, 100, 0, {{40, 60, Filled}}},
    {"LockEmptyRangeInsideRegion", {{0, 10, Filled}}, Op::Lock, 5, 5, 0, {{0, 10, Filled}}},
    {"LockBothHalvesOfTheRing",
     {{0, 50, Locked}},
     Op::Lock,
     50,
     100,
     1,
     {{0, 50, Locked}, {50, 100, Locked}}},

    // Unlock marks only the locked region that matches exactly.
    {"SetFilledExactMatch",
     {{0, 10, Locked}, {10, 20, Locked}},
     Op::SetFilled,
     10,
     20,
     1,
     {{0, 10, Locked}, {10, 20, Filled}}},
    {"SetFilledShorterLength", {{0, 10, Locked}}, Op::SetFilled, 0, 9, 0, {{0, 10, Locked}}},
    {"SetFilledOtherStart", {{0, 10, Locked}}, Op::SetFilled, 1, 10, 0, {{0, 10, Locked}}},
    {"SetFilledNothingRecorded", {}, Op::SetFilled, 0, 10, 0, {}},

    // Coverage: the first byte and the last byte each in some filled region.
    {"CheckInsideOneFilled", {{0, 100, Filled}}, Op::Check, 10, 20, 1, {{0, 100, Filled}}},
    {"CheckWholeFilled", {{10, 20, Filled}}, Op::Check, 10, 20, 1, {{10, 20, Filled}}},
    {"CheckEndsInTwoFilledWithGap",
     {{0, 10, Filled}, {50, 60, Filled}},
     Op::Check,
     5,
     55,
     1,
     {{0, 10, Filled}, {50, 60, Filled}}},
    {"CheckStartOnlyLocked",
     {{0, 10, Locked}, {10, 20, Filled}},
     Op::Check,
     5,
     15,
     0,
     {{0, 10, Locked}, {10, 20, Filled}}},
    {"CheckEndOnlyLocked",
     {{0, 10, Filled}, {10, 20, Locked}},
     Op::Check,
     5,
     15,
     0,
     {{0, 10, Filled}, {10, 20, Locked}}},
    {"CheckStartAtRegionEnd",
     {{0, 10, Filled}, {20, 30, Filled}},
     Op::Check,
     10,
     25,
     0,
     {{0, 10, Filled}, {20, 30, Filled}}},
    {"CheckEndAtRegionBegin",
     {{0, 10, Filled}, {20, 30, Filled}},
     Op::Check,
     5,
     20,
     0,
     {{0, 10, Filled}, {20, 30, Filled}}},
    {"CheckEndOneBeyondRegion", {{0, 10, Filled}}, Op::Check, 0, 11, 0, {{0, 10, Filled}}},
    {"CheckOddRingLastByteUncovered",
     {{0, 50, Filled}, {50, 100, Filled}},
     Op::Check,
     90,
     101,
     0,
     {{0, 50, Filled}, {50, 100, Filled}}},
    {"CheckNothingRecorded", {}, Op::Check, 0, 10, 0, {}},

    // Retiring: filled regions whose end lies in (from, to]; the rest keep their order.
    {"RetireEndAtPartEnd", {{0, 10, Filled}}, Op::Retire, 5, 10, 1, {}},
    {"RetireEndInsidePart", {{0, 10, Filled}}, Op::Retire, 5, 15, 1, {}},
    {"RetireKeepsEndAtPartStart", {{0, 10, Filled}}, Op::Retire, 10, 20, 0, {{0, 10, Filled}}},
    {"RetireKeepsEndAfterPart", {{0, 10, Filled}}, Op::Retire, 0, 9, 0, {{0, 10, Filled}}},
    {"RetireKeepsLocked", {{0, 10, Locked}}, Op::Retire, 0, 10, 0, {{0, 10, Locked}}},
    {"RetireMiddleKeepsOrder",
     {{30, 40, Filled}, {0, 10, Filled}, {50, 60, Locked}},
     Op::Retire,
     0,
     20,
     1,
     {{30, 40, Filled}, {50, 60, Locked}}},
    {"RetireSeveral",
     {{0, 10, Filled}, {10, 20, Filled}, {20, 30, Filled}},
     Op::Retire,
     5,
     25,
     2,
     {{20, 30, Filled}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegionRules, ::testing::ValuesIn(RegionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FillRegions, ResetForgetsEverythingAndLocksGoOn) {
    FillRegions list;
    Record(list, {{0, 50, Locked}, {50, 100, Filled}});
    list.Reset();
    EXPECT_TRUE(list.Snapshot().empty());
    EXPECT_TRUE(list.LockForFillingUntil(0, 100, Clock::now()));
    EXPECT_FALSE(list.SetFilled(0, 50)) << "a region locked before the reset is forgotten";
}

// Waits: each must block on the condition and end on the change that can end it. The callback's
// wait counts its evaluations through the stop predicate, so the test acts only once it waits.

constexpr auto Generous = std::chrono::seconds(10);
// Far beyond Generous: a waiter must end by the change, long before its own deadline, which
// would make it re-evaluate and pass anyway.
constexpr auto FarDeadline = std::chrono::seconds(120);

// Runs CheckFilled(0, 10) on a thread of its own and returns once it has evaluated its condition
// and waits.
class CheckWaiter {
public:
    CheckWaiter(FillRegions& list, std::atomic<bool>& stop) : list(list) {
        result = std::async(std::launch::async, [this, &stop] {
            return this->list.CheckFilled(0, 10, Clock::now() + FarDeadline, [this, &stop] {
                ++evaluations;
                return stop.load();
            });
        });
        EXPECT_TRUE(PollUntil([this] { return evaluations.load() > 0; }));
    }

    // The wait's result once it has ended within Generous; a wait that did not end is woken and
    // fails the test.
    FillState Ended() {
        if (result.wait_for(Generous) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            list.Wake();
        }
        return result.get();
    }

private:
    FillRegions& list;
    std::atomic<int> evaluations{0};
    std::future<FillState> result;
};

TEST(FillRegions, CheckFilledEndsWhenTheRangeIsUnlocked) {
    FillRegions list;
    Record(list, {{0, 10, Locked}});
    std::atomic<bool> stop{false};
    CheckWaiter waiter(list, stop);
    list.SetFilled(0, 10);
    EXPECT_EQ(waiter.Ended(), FillState::Covered);
}

TEST(FillRegions, CheckFilledEndsOnStopAndWake) {
    FillRegions list;
    std::atomic<bool> stop{false};
    CheckWaiter waiter(list, stop);
    stop.store(true);
    list.Wake();
    EXPECT_EQ(waiter.Ended(), FillState::Stopped);
}

TEST(FillRegions, CheckFilledGivesUpAtItsDeadline) {
    FillRegions list;
    Record(list, {{0, 10, Locked}});
    const auto deadline = Clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(list.CheckFilled(0, 10, deadline, NeverStop), FillState::TimedOut);
    EXPECT_GE(Clock::now(), deadline);
}

// A writer blocked behind a filled region goes on once it is retired, or once Reset forgets it.
struct WriterWake {
    const char* name;
    void (*release)(FillRegions&);
};

void PrintTo(const WriterWake& c, std::ostream* out) {
    *out << c.name;
}

class WriterWakes : public ::testing::TestWithParam<WriterWake> {};

TEST_P(WriterWakes, LockForFillingGoesOn) {
    FillRegions list;
    Record(list, {{0, 10, Filled}});
    auto writer = std::async(std::launch::async, [&] { list.LockForFilling(5, 15); });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the writer must wait while its range overlaps a recorded one";
    GetParam().release(list);
    if (writer.wait_for(Generous) != std::future_status::ready) {
        ADD_FAILURE() << "the writer was not woken";
        list.Wake();
    }
    writer.get();
    EXPECT_EQ(list.Snapshot(), (std::vector<DataRegion>{{5, 15, Locked}}));
}

const WriterWake WriterWakeCases[] = {
    {"Retire", [](FillRegions& list) { list.DelRegionIfEmpty(0, 10); }},
    {"Reset", [](FillRegions& list) { list.Reset(); }},
};

INSTANTIATE_TEST_SUITE_P(By, WriterWakes, ::testing::ValuesIn(WriterWakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kelbry::Player
