/*
 * Ties the renderer's clock to the play list through the position of the segment's first frame and
 * the heard track's start within the segment. BeginSegment sets the origin, Follow records the
 * track heard, and LeaveSegment adds up the frames played before another segment begins. Until
 * Follow finds a track, commands start from the order's first.
 */
#include "TrackSequencer.h"

#include <algorithm>
#include <cmath>

namespace Kelbry::Play {

TrackSequencer::TrackSequencer(std::size_t trackCount, bool loop, std::shared_ptr<TrackOrder> order)
    : order(order ? std::move(order) : std::make_shared<TrackOrder>(trackCount, loop, false, 0)) {}

bool TrackSequencer::NeedsSetUp(const TrackStart& start) const {
    return !streamSetUp || !(start.track->format == format);
}

std::int64_t TrackSequencer::BeginSegment(const TrackStart& start) {
    format = start.track->format;
    originUs = format.FramesToUs(start.trackFrame);
    streamSetUp = true;
    heard.reset();
    phase = Phase::Playing;
    return originUs;
}

// The caller must work out `framesPlayed` first: once Idle, SegmentPlayedFrames gives 0.
void TrackSequencer::LeaveSegment(std::uint64_t framesPlayed) {
    playedBefore += framesPlayed;
    heard.reset();
    phase = Phase::Idle;
}

void TrackSequencer::SetUpFailed() {
    streamSetUp = false;
    heard.reset();
    phase = Phase::Idle;
}

// Comes after SetUpFailed, which would clear `heard` again.
void TrackSequencer::AwaitDevice(const TrackStart& waiting) {
    heard = waiting;
    phase = Phase::AwaitingDevice;
}

// Truncates to the frame under way: at 48000 Hz, 40 µs past the origin is 1.92 frames, so frame 1.
std::int64_t TrackSequencer::SegmentFrameAt(std::int64_t positionUs) const {
    const std::int64_t segmentUs = std::max<std::int64_t>(positionUs - originUs, 0);
    return std::int64_t(double(segmentUs) * format.sampleRate / 1e6);
}

bool TrackSequencer::Follow(const std::optional<TrackStart>& playing) {
    if (!playing ||
        (heard && heard->track == playing->track && heard->segmentFrame == playing->segmentFrame)) {
        return false;
    }
    // A one-track list that loops starts again under the same index: `heard` moves to the new
    // start, but no new track is reported.
    const bool newTrack = !heard || heard->track->index != playing->track->index;
    heard = playing;
    return newTrack;
}

std::size_t TrackSequencer::CommandTrack() const {
    return heard ? heard->track->index : order->First();
}

std::optional<std::size_t> TrackSequencer::NextTrack() {
    return order->Next(CommandTrack());
}

std::size_t TrackSequencer::PreviousTrack() const {
    return order->Previous(CommandTrack());
}

std::optional<std::int64_t> TrackSequencer::SeekFrame(double seconds) const {
    if (!heard) {
        return std::nullopt;
    }
    const TrackInfo& track = *heard->track;
    auto frame = SecondsToFrames(seconds, track.format.sampleRate);
    // A negative length means unknown, so the seek has no upper limit.
    if (track.totalFrames >= 0) {
        frame = std::min(frame, track.totalFrames);
    }
    return frame;
}

std::int64_t TrackSequencer::TrackPositionUs(std::int64_t positionUs) const {
    if (!heard) {
        return positionUs;
    }
    if (phase == Phase::AwaitingDevice) {
        return format.FramesToUs(heard->trackFrame);
    }
    // The segment's time from the track's first chunk in it, from the track frame there on.
    const std::int64_t sinceStartUs =
        positionUs - originUs - format.FramesToUs(heard->segmentFrame);
    // With the origin at 10 s and a track starting from its frame 0 at 2 s into the segment, a
    // clock at 15 s gives 3 s.
    return std::max<std::int64_t>(format.FramesToUs(heard->trackFrame) + sinceStartUs, 0);
}

std::int64_t TrackSequencer::TrackDurationUs() const {
    if (!heard || heard->track->totalFrames < 0) {
        return -1;
    }
    return heard->track->format.FramesToUs(heard->track->totalFrames);
}

std::uint64_t TrackSequencer::SegmentPlayedFrames(std::int64_t positionUs,
                                                  std::uint64_t extentFrames) const {
    if (phase == Phase::Ended) {
        return extentFrames;
    }
    if (phase != Phase::Playing) {
        return 0; // nothing of it was heard
    }
    // Rounds because whole microseconds can fall just short of a frame: at 44100 Hz, 22 µs is 0.97
    // frames, which truncation would count as 0.
    const std::int64_t frame = std::llround(
        double(std::max<std::int64_t>(positionUs - originUs, 0)) * format.sampleRate / 1e6);
    return std::min<std::uint64_t>(extentFrames, std::uint64_t(frame));
}

std::int64_t TrackSequencer::FinalPositionUs(std::int64_t positionUs,
                                             std::uint64_t extentFrames) const {
    if (phase == Phase::Ended && heard) {
        return format.FramesToUs(heard->trackFrame + std::int64_t(extentFrames) -
                                 heard->segmentFrame);
    }
    return TrackPositionUs(positionUs);
}

std::int64_t TrackSequencer::UsUntil(const TrackStart& next, std::int64_t positionUs) const {
    // `segmentFrame` counts from the segment's start, hence the origin: 10 s plus 2 s is due at 12
    // s.
    const std::int64_t atUs = originUs + format.FramesToUs(next.segmentFrame);
    return std::max<std::int64_t>(atUs - positionUs, 0);
}

} // namespace Kelbry::Play
