// The track sequencer without a device or a decoder: which track is heard as the renderer's clock
// runs through a segment of several tracks, what next, prev and seeks move to, when the renderer
// must be set up again, and what the summary counts.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "TrackSequencer.h"

namespace Kelbry::Play {
namespace {

constexpr std::uint32_t Rate = 1000; // a frame is a millisecond: positions read as frames

std::shared_ptr<const TrackInfo> Track(std::size_t index, std::int64_t frames,
                                       std::uint32_t rate = Rate, unsigned channels = 2) {
    auto info = std::make_shared<TrackInfo>();
    info->index = index;
    info->name = "t" + std::to_string(index + 1);
    info->format.sampleRate = rate;
    info->format.channels = channels;
    info->totalFrames = frames;
    info->seekable = true;
    return info;
}

// A segment of tracks of 3000 frames each, as the decoder queued them, and the lookup the
// session makes of it (DecodeAheadProvider::TrackAt).
struct Segment {
    std::vector<TrackStart> starts;
    std::optional<TrackStart> At(std::int64_t frame) const {
        std::optional<TrackStart> found;
        for (const TrackStart& start : starts) {
            if (!found || start.segmentFrame <= frame) {
                found = start;
            }
        }
        return found;
    }
};

Segment FiveTracks(std::size_t from = 0, std::int64_t firstFrame = 0) {
    Segment segment;
    std::int64_t at = 0;
    for (std::size_t i = from; i < 5; ++i) {
        const std::int64_t trackFrame = i == from ? firstFrame : 0;
        segment.starts.push_back({at, trackFrame, Track(i, 3000)});
        at += 3000 - trackFrame;
    }
    return segment;
}

// Follows the track heard when the renderer's clock reads `positionUs`.
void FollowAt(TrackSequencer& sequence, const Segment& segment, std::int64_t positionUs) {
    sequence.Follow(segment.At(sequence.SegmentFrameAt(positionUs)));
}

TEST(TrackSequencer, FollowsTheClockThroughAGaplessSegmentAndCommandsApplyToTheTrackHeard) {
    TrackSequencer sequence(5, false);
    EXPECT_EQ(sequence.State(), TrackSequencer::Phase::Idle);
    const Segment segment = FiveTracks();
    EXPECT_TRUE(sequence.NeedsSetUp(segment.starts[0]));
    EXPECT_EQ(sequence.BeginSegment(segment.starts[0]), 0);
    EXPECT_EQ(sequence.State(), TrackSequencer::Phase::Playing);
    EXPECT_FALSE(sequence.Heard());
    EXPECT_EQ(sequence.CommandTrack(), 0u);

    // Each track's line is due once, when the clock reaches its first frame.
    struct Case {
        std::int64_t positionUs;
        bool lineDue;
        std::size_t heard;
        std::int64_t trackUs;
    };
    const Case cases[] = {
        {0, true, 0, 0},
        {1'500'000, false, 0, 1'500'000},
        {2'999'000, false, 0, 2'999'000},
        {3'000'000, true, 1, 0},
        {7'000'000, true, 2, 1'000'000},
        {7'500'000, false, 2, 1'500'000},
        {14'999'000, true, 4, 2'999'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sequence.Follow(segment.At(sequence.SegmentFrameAt(c.positionUs))), c.lineDue)
            << c.positionUs;
        ASSERT_TRUE(sequence.Heard());
        EXPECT_EQ(sequence.Heard()->track->index, c.heard) << c.positionUs;
        EXPECT_EQ(sequence.TrackPositionUs(c.positionUs), c.trackUs) << c.positionUs;
        EXPECT_EQ(sequence.TrackDurationUs(), 3'000'000);
    }

    // 1 s into track 3: next, prev and seeks are about track 3.
    FollowAt(sequence, segment, 7'000'000);
    EXPECT_EQ(sequence.CommandTrack(), 2u);
    EXPECT_EQ(sequence.NextTrack(), std::optional<std::size_t>(3));
    EXPECT_EQ(sequence.PreviousTrack(), 1u);
    EXPECT_EQ(sequence.SeekFrame(0.0), std::optional<std::int64_t>(0));
    EXPECT_EQ(sequence.SeekFrame(2.0), std::optional<std::int64_t>(2000));
    EXPECT_EQ(sequence.SeekFrame(60.0), std::optional<std::int64_t>(3000)); // its end
    EXPECT_EQ(sequence.SeekFrame(-5.0), std::optional<std::int64_t>(0));
    // Times past any frame count are past the end, not wrapped round to some frame.
    for (const double far : {3e14, 1e30, 9.3e18, 1e20}) {
        EXPECT_EQ(sequence.SeekFrame(far), std::optional<std::int64_t>(3000)) << far;
    }
    // The next track of the segment is heard 2 s from here.
    EXPECT_EQ(sequence.UsUntil(segment.starts[3], 7'000'000), 2'000'000);
    EXPECT_EQ(sequence.UsUntil(segment.starts[2], 7'000'000), 0);
}

TEST(TrackSequencer, NextAndPrevAtTheEndsOfTheListWithAndWithoutLoop) {
    for (const bool loop : {false, true}) {
        TrackSequencer sequence(5, loop);
        const Segment segment = FiveTracks();
        sequence.BeginSegment(segment.starts[0]);
        EXPECT_EQ(sequence.SeekFrame(1.0), std::nullopt) << "no track is heard yet";
        FollowAt(sequence, segment, 100'000);
        EXPECT_EQ(sequence.PreviousTrack(), loop ? 4u : 0u) << loop;
        FollowAt(sequence, segment, 13'000'000);
        EXPECT_EQ(sequence.CommandTrack(), 4u);
        EXPECT_EQ(sequence.NextTrack(), loop ? std::optional<std::size_t>(0) : std::nullopt)
            << loop;
    }
}

TEST(TrackSequencer, AJumpStartsASegmentThatCountsFromItsOwnFirstFrame) {
    TrackSequencer sequence(5, false);
    const Segment first = FiveTracks();
    sequence.BeginSegment(first.starts[0]);
    FollowAt(sequence, first, 7'000'000);
    EXPECT_EQ(sequence.SegmentPlayedFrames(7'000'000, 9000), 7000u);
    // seek 2.5 into track 3: the renderer's clock starts at the track's frame 2500.
    sequence.LeaveSegment(sequence.SegmentPlayedFrames(7'000'000, 9000));
    EXPECT_EQ(sequence.State(), TrackSequencer::Phase::Idle);
    EXPECT_FALSE(sequence.Heard());
    const Segment second = FiveTracks(2, 2500);
    EXPECT_FALSE(sequence.NeedsSetUp(second.starts[0])) << "same format: no new set-up";
    EXPECT_EQ(sequence.BeginSegment(second.starts[0]), 2'500'000);
    EXPECT_TRUE(sequence.Follow(second.At(sequence.SegmentFrameAt(2'500'000))));
    EXPECT_EQ(sequence.TrackPositionUs(2'500'000), 2'500'000);
    // 0.5 s later track 4 begins.
    EXPECT_EQ(sequence.UsUntil(second.starts[1], 2'500'000), 500'000);
    EXPECT_TRUE(sequence.Follow(second.At(sequence.SegmentFrameAt(3'000'000))));
    EXPECT_EQ(sequence.Heard()->track->index, 3u);
    EXPECT_EQ(sequence.TrackPositionUs(3'200'000), 200'000);
    // Only what was heard after the jump counts on from there.
    EXPECT_EQ(sequence.SegmentPlayedFrames(3'200'000, 4000), 700u);
    EXPECT_EQ(sequence.PlayedBefore(), 7000u);
    // Played to the end of the list: every frame handed over, and the position after the last.
    FollowAt(sequence, second, 2'500'000 + 6'499'000);
    EXPECT_EQ(sequence.Heard()->track->index, 4u);
    sequence.End();
    EXPECT_EQ(sequence.SegmentPlayedFrames(3'200'000, 6500), 6500u);
    EXPECT_EQ(sequence.FinalPositionUs(3'200'000, 6500), 3'000'000);
}

TEST(TrackSequencer, AnotherFormatNeedsTheRendererSetUpAgain) {
    TrackSequencer sequence(3, false);
    const TrackStart stereo{0, 0, Track(0, 3000)};
    const TrackStart mono{0, 0, Track(1, 3000, Rate, 1)};
    const TrackStart faster{0, 0, Track(2, 3000, 2 * Rate)};
    EXPECT_TRUE(sequence.NeedsSetUp(stereo)) << "nothing set up yet";
    sequence.BeginSegment(stereo);
    EXPECT_FALSE(sequence.NeedsSetUp(stereo));
    EXPECT_TRUE(sequence.NeedsSetUp(mono));
    EXPECT_TRUE(sequence.NeedsSetUp(faster));
    sequence.LeaveSegment(3000);
    sequence.BeginSegment(faster);
    EXPECT_EQ(sequence.Format().sampleRate, 2 * Rate);
    // The clock in the new rate: 1 s is 2000 frames.
    EXPECT_EQ(sequence.SegmentFrameAt(1'000'000), 2000);
    EXPECT_EQ(sequence.PlayedBefore(), 3000u);
}

TEST(TrackSequencer, ASetUpThatFailedIsTriedAgainAndTheTrackWaitingIsTheOneCommandsApplyTo) {
    TrackSequencer sequence(3, false);
    const TrackStart first{0, 0, Track(0, 3000)};
    sequence.BeginSegment(first);
    sequence.LeaveSegment(3000);
    // Track 2 in the same format, 1.5 s in, but the device was gone when it was set up.
    const TrackStart waiting{0, 1500, Track(1, 3000)};
    sequence.BeginSegment(waiting);
    sequence.SetUpFailed();
    EXPECT_TRUE(sequence.NeedsSetUp(waiting)) << "the renderer holds no stream any more";
    sequence.AwaitDevice(waiting);
    EXPECT_EQ(sequence.State(), TrackSequencer::Phase::AwaitingDevice);
    EXPECT_EQ(sequence.CommandTrack(), 1u);
    EXPECT_EQ(sequence.NextTrack(), std::optional<std::size_t>(2));
    EXPECT_EQ(sequence.TrackPositionUs(0), 1'500'000) << "where it will start";
    EXPECT_EQ(sequence.SegmentPlayedFrames(5'000'000, 1024), 0u) << "nothing of it was heard";
    EXPECT_EQ(sequence.BeginSegment(waiting), 1'500'000);
    EXPECT_FALSE(sequence.NeedsSetUp(waiting));
}

TEST(TrackSequencer, SecondsBecomeFramesWithoutOverflow) {
    EXPECT_EQ(SecondsToFrames(1.5, 44100), 66150);
    EXPECT_EQ(SecondsToFrames(-1, 44100), 0);
    EXPECT_EQ(SecondsToFrames(std::nan(""), 44100), 0);
    // Past every stream's end, whatever the rate: the largest frame, never a wrapped one.
    for (const double far : {2.1e14, 1e30, 1e20, 9223372036854775807.0 + 1800}) {
        EXPECT_EQ(SecondsToFrames(far, 768000), MaxFrame) << far;
    }
}

} // namespace
} // namespace Kelbry::Play
