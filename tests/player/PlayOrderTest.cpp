// The shuffled order of a play list and the volume curve, without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ShuffleOrder.h"
#include "output/VolumeCurve.h"

namespace Kelbry::Play {
namespace {

// Every track once, After and Before walking the same order both ways.
void ExpectWholeOrder(const ShuffleOrder& order, std::size_t count) {
    ASSERT_EQ(order.Count(), count);
    std::set<std::size_t> seen;
    for (std::size_t place = 0; place < count; ++place) {
        const std::size_t track = order.TrackAt(place);
        EXPECT_LT(track, count);
        EXPECT_EQ(order.PlaceOf(track), place);
        seen.insert(track);
        EXPECT_EQ(order.After(track),
                  place + 1 < count ? std::optional(order.TrackAt(place + 1)) : std::nullopt);
        EXPECT_EQ(order.Before(track),
                  place > 0 ? std::optional(order.TrackAt(place - 1)) : std::nullopt);
    }
    EXPECT_EQ(seen.size(), count);
}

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
        ++first[order.TrackAt(0)];
        order.Reshuffle();
    }
    // 1000 expected each; a spread beyond ±150 (about 5 standard deviations) is a biased shuffle.
    for (const int times : first) {
        EXPECT_NEAR(times, Passes / int(Count), 150);
    }
}

TEST(VolumeCurve, LinearIsTheLevelAndCubicItsCubeNeverSilent) {
    struct Row {
        int volume;
        int linear;
        int cubic;
    };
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
    EXPECT_FALSE(ParseVolumeCurve("log"));
}

} // namespace
} // namespace Kelbry::Play
