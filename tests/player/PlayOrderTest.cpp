// The shuffled order of a play list and the volume curve, without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ShuffleOrder.h"
#include "TrackOrder.h"
#include "output/VolumeCurve.h"

namespace Kelbry::Play {
namespace {

// Every track once, PlaceOf the inverse of TrackAt.
void ExpectWholeOrder(const ShuffleOrder& order, std::size_t count) {
    // ASSERT stops this helper at a wrong count, before TrackAt is asked for places the order may
    // not have. It returns from the helper only, so the calling test still goes on.
    ASSERT_EQ(order.Count(), count);
    std::set<std::size_t> seen;
    for (std::size_t place = 0; place < count; ++place) {
        const std::size_t track = order.TrackAt(place);
        EXPECT_LT(track, count);
        EXPECT_EQ(order.PlaceOf(track), place);
        seen.insert(track);
    }
    // Together with the bound checked above, this proves a permutation: for three tracks, 0, 2, 2
    // are all below 3 but leave only two entries in the set.
    EXPECT_EQ(seen.size(), count);
}

// Copies the current order out, so that it can be compared with another and kept in a set after
// the next Reshuffle changes it.
std::vector<std::size_t> Tracks(const ShuffleOrder& order) {
    std::vector<std::size_t> tracks;
    for (std::size_t place = 0; place < order.Count(); ++place) {
        tracks.push_back(order.TrackAt(place));
    }
    return tracks;
}

TEST(ShuffleOrder, HoldsEveryTrackOnceAndWalksBothWays) {
    for (const std::size_t count : {1, 2, 3, 10, 257}) {
        ShuffleOrder order(count, 7);
        ExpectWholeOrder(order, count);
        // The argument names the track to put first: with 10 tracks, track 9 must land at place 0
        // and the other nine still follow once each. With one track it is track 0, the only
        // choice.
        order.Reshuffle(count - 1);
        ExpectWholeOrder(order, count);
        EXPECT_EQ(order.TrackAt(0), count - 1);
    }
}

TEST(ShuffleOrder, EachPassIsANewOrderAndTheSeedRepeatsThem) {
    ShuffleOrder order(20, 42);
    ShuffleOrder again(20, 42);
    std::set<std::vector<std::size_t>> passes;
    for (int pass = 0; pass < 5; ++pass) {
        // Both orders have the same seed and are reshuffled equally often, so they must agree on
        // every pass, not just the first. A Reshuffle on one alone would put them out of step.
        EXPECT_EQ(Tracks(order), Tracks(again));
        passes.insert(Tracks(order));
        order.Reshuffle();
        again.Reshuffle();
    }
    // 20! orders: five passes that repeat one would mean the order does not change.
    EXPECT_EQ(passes.size(), 5u);
    std::vector<std::size_t> inOrder(20);
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
        inOrder[i] = i;
    }
    EXPECT_EQ(passes.count(inOrder), 0u);
}

TEST(ShuffleOrder, EveryTrackComesFirstAboutEquallyOften) {
    constexpr std::size_t Count = 5;
    constexpr int Passes = 5000;
    ShuffleOrder order(Count, 1);
    int first[Count] = {};
    for (int pass = 0; pass < Passes; ++pass) {
        // Counted before Reshuffle, so the order made by the constructor is the first of the 5000
        // samples.
        ++first[order.TrackAt(0)];
        order.Reshuffle();
    }
    // 1000 expected each; a spread beyond ±150 (about 5 standard deviations) is a biased shuffle.
    for (const int times : first) {
        EXPECT_NEAR(times, Passes / int(Count), 150);
    }
}

// The tracks one pass of `order` plays, from its first, following Next.
std::vector<std::size_t> Pass(TrackOrder& order, std::size_t count) {
    // The first track goes in unconditionally, so `count` must be at least 1. Next is called count
    // - 1 times and its result dereferenced unchecked; it is not asked about the last track, which
    // leaves the end or the wrap for the caller to test.
    std::vector<std::size_t> pass{order.First()};
    while (pass.size() < count) {
        pass.push_back(*order.Next(pass.back()));
    }
    return pass;
}

TEST(TrackOrder, PlaysInListOrderUnlessShuffled) {
    TrackOrder listed(4, false, false, 1);
    EXPECT_EQ(Pass(listed, 4), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_FALSE(listed.Next(3));
    EXPECT_EQ(listed.Previous(2), 1u);
    EXPECT_EQ(listed.Previous(0), 0u); // the first again
    TrackOrder looped(4, true, false, 1);
    EXPECT_EQ(looped.Next(3), 0u);
    EXPECT_EQ(looped.Previous(0), 3u);
}

TEST(TrackOrder, ShuffledEveryPassHoldsEachTrackOnceInANewOrder) {
    constexpr std::size_t Count = 12;
    TrackOrder order(Count, true, true, 99);
    std::set<std::vector<std::size_t>> passes;
    // Read only from the second pass on, once the first has set it.
    std::size_t last = 0;
    for (int pass = 0; pass < 4; ++pass) {
        // A pass begins where the last one's Next wrapped to.
        std::vector<std::size_t> tracks{pass == 0 ? order.First() : *order.Next(last)};
        while (tracks.size() < Count) {
            const std::size_t before = tracks.back();
            tracks.push_back(*order.Next(before));
            // Asked only after a step within the pass, so it doesn't cover going back over the
            // wrap from one shuffled pass to the one before.
            EXPECT_EQ(order.Previous(tracks.back()), before);
        }
        last = tracks.back();
        EXPECT_EQ(std::set<std::size_t>(tracks.begin(), tracks.end()).size(), Count);
        passes.insert(tracks);
    }
    EXPECT_EQ(passes.size(), 4u);

    TrackOrder once(Count, false, true, 5);
    const std::vector<std::size_t> tracks = Pass(once, Count);
    EXPECT_FALSE(once.Next(tracks.back()));
    EXPECT_EQ(once.Previous(tracks.front()), tracks.front());
}

TEST(TrackOrder, ShufflingKeepsTheTrackHeardAndUnshufflingGoesOnInListOrder) {
    constexpr std::size_t Count = 9;
    TrackOrder order(Count, false, false, 3);
    // Track 4 becomes the first of the shuffled order, so a whole pass of nine still follows from
    // it, even without looping.
    order.SetShuffled(true, 4);
    EXPECT_TRUE(order.Shuffled());
    EXPECT_EQ(order.First(), 4u);
    const std::vector<std::size_t> tracks = Pass(order, Count);
    EXPECT_EQ(std::set<std::size_t>(tracks.begin(), tracks.end()).size(), Count);
    EXPECT_FALSE(order.Next(tracks.back()));
    order.SetShuffled(false, tracks[3]);
    EXPECT_FALSE(order.Shuffled());
    // Back in list order, the neighbours depend only on the track given: 6 lies between 5 and 7,
    // whichever track was current at the switch.
    EXPECT_EQ(order.Next(6), 7u);
    EXPECT_EQ(order.Previous(6), 5u);
}

TEST(VolumeCurve, LinearIsTheLevelAndCubicItsCubeNeverSilent) {
    struct Row {
        int volume;
        int linear;
        int cubic;
    };
    // The cubic level is 100 * (volume / 100)^3, rounded: 50 gives 12.5, so 13, and 80 gives 51.2,
    // so 51. Volume 2 would round to 0 but is held at 1, so only volume 0 is silent. The last two
    // rows are clamped to 0 and 100 first.
    const Row rows[] = {
        {0, 0, 0},    {2, 2, 1},    {20, 20, 1},     {22, 22, 1}, {30, 30, 3},
        {50, 50, 13}, {80, 80, 51}, {100, 100, 100}, {-5, 0, 0},  {150, 100, 100},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PluginLevel(VolumeCurve::Linear, row.volume), row.linear) << row.volume;
        EXPECT_EQ(PluginLevel(VolumeCurve::Cubic, row.volume), row.cubic) << row.volume;
    }
    // The cubic curve never falls back as the volume rises.
    for (int volume = 1; volume <= 100; ++volume) {
        EXPECT_GE(PluginLevel(VolumeCurve::Cubic, volume),
                  PluginLevel(VolumeCurve::Cubic, volume - 1));
    }
    EXPECT_EQ(VolumeKeyStep(VolumeCurve::Linear), 10);
    EXPECT_EQ(VolumeKeyStep(VolumeCurve::Cubic), 2);
    EXPECT_EQ(ParseVolumeCurve("cubic"), VolumeCurve::Cubic);
    EXPECT_EQ(ParseVolumeCurve("linear"), VolumeCurve::Linear);
    // An unknown name gives an empty result, not a default curve.
    EXPECT_FALSE(ParseVolumeCurve("log"));
}

} // namespace
} // namespace Kelbry::Play
