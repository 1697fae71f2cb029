// Where the player is in its play list: the segment the renderer plays (a run of tracks in one
// stream format), the track heard in it, and what a command moves to. It holds no device and no
// decoder: the session tells it what the decoder queued and where the renderer's clock is, and
// asks it what to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "TrackOrder.h"
#include "decode/DecodeAheadProvider.h"

namespace Kelbry::Play {

class TrackSequencer {
public:
    enum class Phase {
        Idle,    // no segment set up yet, or the last one left for a new one
        Playing, // the renderer plays a segment (paused or not)
        // A segment is ready, but the device could not be opened for it (lost): tried again.
        AwaitingDevice,
        Ended, // the last segment was heard to its last frame: the list is over
    };

    // Next and prev follow `order` (shared with the decoder, shuffled or not); without one, the
    // list's own order.
    TrackSequencer(std::size_t trackCount, bool loop, std::shared_ptr<TrackOrder> order = nullptr);

    Phase State() const { return phase; }
    // The renderer's stream; a default (rate 0) one before the first segment.
    const StreamFormat& Format() const { return format; }

    // Whether a segment that begins at `start` needs the renderer set up again: its stream is in
    // another format, or none has been set up.
    bool NeedsSetUp(const TrackStart& start) const;
    // A segment begins at `start`, in a renderer set up for it or repositioned within its stream.
    // Returns the renderer's starting position (µs): the track frame of the segment's first
    // chunk, so that the clock reads in the first track's time.
    std::int64_t BeginSegment(const TrackStart& start);
    // The segment is left, for a jump or the next segment, after `framesPlayed` of its frames
    // were heard; they count in PlayedFrames. Idle until BeginSegment.
    void LeaveSegment(std::uint64_t framesPlayed);
    // The last segment was heard to its end.
    void End() { phase = Phase::Ended; }
    // The renderer could not be set up for the segment begun last: it holds no stream, and the
    // next segment needs a set-up whatever its format. Idle.
    void SetUpFailed();
    // It failed for want of a device: the segment, which begins at `waiting`, waits for it.
    // Commands apply to that track, whose position stands where it will start.
    void AwaitDevice(const TrackStart& waiting);

    // The segment's frame heard when the renderer's clock reads `positionUs`.
    std::int64_t SegmentFrameAt(std::int64_t positionUs) const;
    // Notes the track heard now (`playing`: the decoder's track at SegmentFrameAt). True when
    // it is another track than the one heard before, or the first of the segment: its line is
    // due.
    bool Follow(const std::optional<TrackStart>& playing);
    // The track heard now, once Follow found one in the segment.
    const std::optional<TrackStart>& Heard() const { return heard; }

    // What a command applies to: the track heard (the first before any is).
    std::size_t CommandTrack() const;
    // The track `next` moves to; none past the last track without --loop: the list is over
    // (with --loop, a shuffled list is shuffled anew for the pass it starts).
    std::optional<std::size_t> NextTrack();
    // The track `prev` moves to: the one before, before the first the first again (the last
    // one with --loop).
    std::size_t PreviousTrack() const;
    // The frame of the heard track that a seek to `seconds` lands on: from its start, and at its
    // end when past it (known length). None when no track is heard yet.
    std::optional<std::int64_t> SeekFrame(double seconds) const;

    // The heard track's position (µs) at the renderer's `positionUs`; the renderer's own before
    // any track is heard.
    std::int64_t TrackPositionUs(std::int64_t positionUs) const;
    // The heard track's duration (µs); -1 when it is not known or no track is heard.
    std::int64_t TrackDurationUs() const;
    // The segment's frames heard at `positionUs`, of `extentFrames` handed to the renderer: all
    // of them once the list has ended.
    std::uint64_t SegmentPlayedFrames(std::int64_t positionUs, std::uint64_t extentFrames) const;
    // Frames heard in the segments left before this one.
    std::uint64_t PlayedBefore() const { return playedBefore; }
    // The position the run ends at: the heard track's at `positionUs`, or the frame after the
    // last one handed over (`extentFrames`) once the list has ended, as the clock runs on over
    // the device's silence while the last blocks leave it.
    std::int64_t FinalPositionUs(std::int64_t positionUs, std::uint64_t extentFrames) const;
    // How long until `next`, a track that begins later in the segment, is heard, from the
    // renderer's `positionUs`: 0 once it is.
    std::int64_t UsUntil(const TrackStart& next, std::int64_t positionUs) const;

private:
    const std::shared_ptr<TrackOrder> order;
    Phase phase = Phase::Idle;
    StreamFormat format;             // the renderer's stream, or the one last tried
    bool streamSetUp = false;        // the renderer holds a stream in `format`
    std::int64_t originUs = 0;       // the renderer's position at the segment's first frame
    std::optional<TrackStart> heard; // the track heard now, once one is
    std::uint64_t playedBefore = 0;  // frames heard in segments before this one
};

} // namespace Kelbry::Play
