// The player's data provider: a thread of its own decodes the tracks of a play list one after
// the other into a bounded queue of chunks, so that the renderer's ReadAudio, which runs under
// the renderer's data lock, only takes a chunk that is ready. The thread works in batches: it
// fills the queue, then sleeps until the renderer has taken it down to half, so it wakes about
// once per half of the queue played rather than once per chunk taken.
//
// Tracks in the same stream format follow each other in one segment: the chunks run on from the
// last frame of one track to the first of the next, with nothing in between, and the renderer
// never knows. A track in another format ends the segment; the host sets the renderer up again
// for it (NextSegmentWaiting, StartNextSegment).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "TrackOrder.h"
#include "decode/ReplayGain.h"
#include "decode/StreamExtent.h"
#include "decode/TrackDecoder.h"
#include "decode/TrackTags.h"
#include "engine/DataAudio.h"
#include "engine/IAudioDataProvider.h"
#include "interfaces/IAudioStreamEnd.h"

namespace Kelbry::Play {

// What the host shows of a track, fixed when the decode thread opens it.
struct TrackInfo {
    std::size_t index = 0; // in the play list
    std::string name;
    StreamFormat format;
    std::int64_t totalFrames = -1; // -1: unknown
    bool seekable = false;
    std::string codecName;
    std::string conversionNote;
    TrackTags tags;
    // The factor its samples are scaled by before the renderer has them (ReplayGain), and what
    // the start line says of it; empty when no gain was asked for.
    double gain = 1;
    std::string gainNote;
    // The decoded format when the track plays converted ("1000000 Hz, 1 channel, s16"), or empty.
    std::string convertedFrom;
};

// Where a track begins in the current segment: the segment's frame of its first chunk, and the
// track's own frame there (its start, or where a jump landed).
struct TrackStart {
    std::int64_t segmentFrame = 0;
    std::int64_t trackFrame = 0;
    std::shared_ptr<const TrackInfo> track;
};

// How the play list is played.
struct PlayPlan {
    std::size_t trackCount = 1;
    bool loop = false;          // after the last track, the first again
    double startSeconds = 0;    // each track starts this far in
    double endSeconds = -1;     // and ends here; negative: at its end
    bool oneFormatOnly = false; // see RequireOneFormat
    // Which track follows which, shared with the host's commands; null: the list's order.
    std::shared_ptr<TrackOrder> order;
    ReplayGainSettings replayGain;
    // Every track converted to this format (a render's --out-format, or the widest format of
    // its list); none: see gapless and RequireOneFormat.
    std::optional<StreamFormat> format;
    // Every track converted to the format of the first track that opened, so that the whole list
    // plays as one segment.
    bool gapless = false;
};

class DecodeAheadProvider final : public Player::IAudioDataProvider,
                                  public Player::IAudioStreamEnd {
public:
    // Frames per chunk handed to the renderer.
    static constexpr std::uint32_t ChunkFrames = 1024;
    // After WaitForDecoderBehind, ReadAudio waits for a decoder that is behind for at most
    // what is left of an allowance of MaxDecoderWait: it spends the time it waits, and each chunk
    // handed out earns back its duration divided by DecoderPace.
    static constexpr std::chrono::milliseconds MaxDecoderWait{100};
    static constexpr int DecoderPace = 5;

    // Opens track `index` of the play list; throws PlayError when it cannot.
    using OpenTrack = std::function<std::unique_ptr<TrackDecoder>(std::size_t index)>;

    // Starts decoding from the first track that opens into a queue of about `queueSeconds` of
    // audio. `open` is called on the decode thread only. `onNotice`, when set, is called on the
    // decode thread when decoding fails, a track is skipped or the decoder warns, and
    // `onTrackQueued` when a track's first chunk is queued (TrackAfter has news), each with the
    // provider's lock held: they may only signal another thread, never call into the provider.
    DecodeAheadProvider(OpenTrack open, const PlayPlan& plan, double queueSeconds,
                        std::function<void()> onNotice = {},
                        std::function<void()> onTrackQueued = {});
    // Stops and joins the decode thread, however long it takes (see Stop).
    ~DecodeAheadProvider() override;
    DecodeAheadProvider(const DecodeAheadProvider&) = delete;
    DecodeAheadProvider& operator=(const DecodeAheadProvider&) = delete;

    // The renderer's side. Any thread. Returns the next chunk, or null when none is ready (after
    // a jump, at the end of a segment, or when decoding falls behind). Never blocks on decoding,
    // except after WaitForDecoderBehind: a render must not take the renderer's silence for a
    // decoder that is merely behind, so ReadAudio then waits for the next chunk while the decoder
    // works on the segment, within the allowance (MaxDecoderWait). A decoder that delivers at
    // least DecoderPace times faster than real time never spends it; a stalled input spends it
    // once, and then gets the silence of playback at once. A fill of the renderer's half second
    // thus waits about 200 ms at most, within the 300 ms the device's callback waits for it.
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override;
    // The renderer's question, after ReadAudio had nothing: whether the segment is over (Drained),
    // rather than the decoder behind.
    bool IsStreamEnded() override { return Drained(); }

    // Any thread: true from a ReadAudio that had nothing while the segment goes on (the
    // decoder is behind, or its input stalls) until a chunk is queued, the segment ends or
    // decoding fails.
    bool Starved() const { return starved; }

    // The host's side.
    // Drops every queued chunk and makes the decode thread go on at `frame` of track `track`
    // (at the plan's start when `frame` is not given), in a new segment. Chunks decoded before
    // the call are never handed out after it. A track that cannot be opened is skipped for the
    // next one.
    void Jump(std::size_t track, std::optional<std::int64_t> frame = std::nullopt);
    // Track `track` cannot be played after all (the audio device refused its format): it is
    // skipped with `why` as a skipped track that did not open is, never tried again in a later
    // pass of --loop, and decoding goes on at the next track that plays, in a new segment, as
    // after Jump.
    void Refuse(std::size_t track, const std::string& why);
    // Tops the queue up and waits until it is full, the segment has ended or decoding failed,
    // for at most `timeout`. True when at least one chunk is queued.
    bool WaitReady(std::chrono::milliseconds timeout);
    // Waits like WaitReady, but only until the queue holds `seconds` of audio (in the segment's
    // rate, known once its first chunk is queued), or holds some and
    // the decoder has added nothing for `stall` (a pipe that sends slower than it plays): what
    // playback needs to start. True then; false at the time-out, and when the segment ended or
    // decoding failed with nothing queued.
    bool WaitStartable(double seconds, std::chrono::milliseconds stall,
                       std::chrono::milliseconds timeout);
    // Asks the decode thread to stop and waits up to `timeout` for it. False when it is still
    // inside the decoder (blocked in a read from a pipe that sends nothing): the thread is then
    // left running, and this object must never be destroyed; the process can only end without
    // it.
    bool Stop(std::chrono::milliseconds timeout);
    // What the renderer has taken of the segment (see StreamExtent).
    StreamExtent Extent() const;
    // True once the segment has ended (the play list is over, or the next track is in another
    // format) and every chunk has been handed out.
    bool Drained() const;
    // True when the segment ended at a track in another format, which StartNextSegment plays.
    bool NextSegmentWaiting() const;
    void StartNextSegment();
    // The segment's format and the track frame its first chunk starts at, once its first chunk
    // is queued (after WaitReady).
    std::optional<TrackStart> SegmentStart() const;
    StreamFormat SegmentFormat() const;
    // The track playing at `segmentFrame` frames into the segment, once one has started.
    std::optional<TrackStart> TrackAt(std::int64_t segmentFrame) const;
    // The first track that begins after `segmentFrame` frames into the segment, once it is queued.
    std::optional<TrackStart> TrackAfter(std::int64_t segmentFrame) const;
    // The decoding error that ended decoding, or empty.
    std::string Error() const;
    // Warnings and skipped tracks since the last call, one line each.
    std::vector<std::string> TakeWarnings();
    // Tracks that could not be played, and tracks that opened.
    std::size_t FailedTracks() const;
    std::size_t OpenedTracks() const;
    // From now on a track in another format than the first track that opened is converted to
    // that format (one rendered file holds one format), unless PlayPlan::format names another;
    // one opened before the call is converted before it plays. PlayPlan::oneFormatOnly asks for
    // it from the start.
    void RequireOneFormat() { oneFormatOnly = true; }
    // From now on ReadAudio waits for a decoder that is behind (a render to a file; see
    // ReadAudio).
    void WaitForDecoderBehind() { waitForDecoder = true; }
    // The first failure's message (for a play list of one track, the whole story), or empty.
    std::string FirstFailure() const;
    // Frames handed to the renderer since construction or the last ResetDelivered().
    std::uint64_t FramesDelivered() const { return framesDelivered; }
    void ResetDelivered() { framesDelivered = 0; }

private:
    // What one step of the decode thread made, applied under the lock.
    struct Step {
        boost::intrusive_ptr<Proc::DataAudio> chunk;
        std::optional<TrackStart> startedTrack; // the chunk is the first of this track
        bool nextSegment = false;               // the next track is in another format
        bool listEnded = false;
        SoundSpan sound; // of the chunk
        std::vector<std::string> warnings;
        std::size_t failures = 0;
        std::size_t opened = 0;
        std::string firstFailure;
        std::string error;
    };
    struct JumpTarget {
        std::size_t track;
        std::optional<std::int64_t> frame;
        std::string refusal; // not empty: `track` is skipped for this, and the next one plays
    };

    void JumpTo(JumpTarget target);
    void DecodeLoop() noexcept;
    void Apply(Step& step); // with `mutex` held
    void NewSegment();      // with `mutex` held
    // Decode thread only, without the lock:
    void DecodeStep(Step& step);
    void JumpStep(const JumpTarget& target, Step& step);
    // Opens the first track that plays from `index` on, in the play order (wrapping with
    // --loop); false when the list has ended.
    bool OpenFrom(std::size_t index, std::optional<std::int64_t> frame, Step& step);
    // The same from the track after `index`.
    bool OpenAfter(std::size_t index, Step& step);
    void Skip(std::size_t index, const std::string& failure, Step& step);
    // The format every track is converted to now, if any.
    std::optional<StreamFormat> ConversionTarget() const;
    bool Ready() const; // with `mutex` held
    // ReadAudio's wait for the decoder (see ReadAudio), with `mutex` held by `lock`.
    void WaitForDecoder(std::unique_lock<std::mutex>& lock);
    // Whether the decode thread works on chunks a waiting ReadAudio may get. With `mutex` held.
    bool DecodingForReader() const;

    const OpenTrack open;
    const PlayPlan plan;
    const std::shared_ptr<TrackOrder> order; // any thread: it has its own lock
    const double queueSeconds;
    const std::function<void()> onNotice;
    const std::function<void()> onTrackQueued;

    // Decode thread only:
    std::unique_ptr<TrackDecoder> decoder;
    std::shared_ptr<const TrackInfo> decoding; // the open track
    std::int64_t trackFrame = 0;               // the next frame of the open track
    std::int64_t endFrame = -1;                // the open track stops here; -1: at its end
    std::optional<StreamFormat> firstFormat;   // of the first track that opened
    bool trackStartPending = false;            // the next chunk is the first of `decoding`
    std::vector<bool> failedBefore;            // tracks that could not be played, by index

    mutable std::mutex mutex;
    std::condition_variable decodeWake; // the decode thread waits for room, a jump or the stop
    std::condition_variable readyWake;  // WaitReady waits for the queue to fill
    // ReadAudio waits for the decoder. It is woken once `readerWants` chunks are queued, or once
    // the decoding it waits for ends: a decoder slower than the render (a fast one) wakes it once
    // a batch rather than at every chunk, each wake-up costing the decode thread a system call.
    std::condition_variable chunkWake;
    // Guarded by `mutex`:
    std::deque<boost::intrusive_ptr<Proc::DataAudio>> queue;
    std::deque<SoundSpan> queueSound; // of each queued chunk
    std::uint64_t queuedFrames = 0;
    std::size_t readerWants = 0; // chunks a waiting ReadAudio waits for; 0 while none waits
    std::chrono::steady_clock::time_point lastQueued; // when the last chunk came
    StreamExtent extent;                              // of the segment
    bool threadDone = false;
    std::condition_variable doneWake; // Stop waits for the decode thread to end
    std::size_t capacity = 2;         // chunks, for the segment's rate
    std::optional<JumpTarget> jumpTo; // a jump the decode thread has not started yet
    std::uint64_t jumpCount = 0;      // tells a step made before a jump from one after
    bool filling = true;              // a batch is under way: decode until the queue is full
    bool segmentEnded = false;
    bool segmentWaiting = false; // the segment ended at a track in another format
    bool stopping = false;
    std::string error;
    std::vector<TrackStart> segmentTracks; // the tracks of the segment, in order
    StreamFormat segmentFormat;
    std::int64_t segmentFrames = 0; // frames queued in the segment so far
    std::vector<std::string> warnings;
    std::size_t failedTracks = 0;
    std::size_t openedTracks = 0;
    std::string firstFailure;
    // What ReadAudio may still wait for the decoder (WaitForDecoderBehind).
    std::chrono::steady_clock::duration waitAllowance = MaxDecoderWait;

    std::atomic<std::uint64_t> framesDelivered{0}; // a counter: no ordering needed
    std::atomic<bool> oneFormatOnly{false};
    std::atomic<bool> waitForDecoder{false};
    std::atomic<bool> starved{false}; // written under `mutex`, read without it

    std::thread thread; // last: starts once everything above is set up
};

} // namespace Kelbry::Play
