// The player's data provider: a thread of its own decodes ahead into a bounded queue of chunks,
// so that the renderer's ReadAudio, which runs under the renderer's data lock, only takes a
// chunk that is ready. The thread works in batches: it fills the queue, then sleeps until the
// renderer has taken it down to half, so it wakes about once per half of the queue played rather
// than once per chunk taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "FfmpegDecoder.h"
#include "engine/DataAudio.h"
#include "engine/IAudioDataProvider.h"

namespace Kelbry::Play {

class DecodeAheadProvider final : public Player::IAudioDataProvider {
public:
    // Frames per chunk handed to the renderer.
    static constexpr std::uint32_t ChunkFrames = 1024;

    // Starts decoding `decoder` from its current frame into a queue of about `queueSeconds` of
    // audio. The decoder belongs to the decode thread from now on; it must outlive this object.
    // `onNotice`, when set, is called on the decode thread when decoding fails or the decoder
    // warns, with the provider's lock held: it may only signal another thread, never call into
    // the provider.
    DecodeAheadProvider(FfmpegDecoder& decoder, double queueSeconds,
                        std::function<void()> onNotice = {});
    // Stops and joins the decode thread.
    ~DecodeAheadProvider() override;
    DecodeAheadProvider(const DecodeAheadProvider&) = delete;
    DecodeAheadProvider& operator=(const DecodeAheadProvider&) = delete;

    // The renderer's side. Any thread; never blocks on decoding: returns the next chunk, or null
    // when none is ready (after a seek, at the end of the file, or when decoding falls behind).
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override;

    // The host's side.
    // Drops every queued chunk and makes the decode thread continue at `frame`. Chunks decoded
    // before the call are never handed out after it.
    void Seek(std::int64_t frame);
    // Tops the queue up and waits until it is full, the file has ended or decoding failed, for
    // at most `timeout`. True when at least one chunk is queued.
    bool WaitReady(std::chrono::milliseconds timeout);
    // True once the decoder has reached the end of the file and every chunk has been handed out.
    bool Drained() const;
    // The decoding error that ended decoding, or empty.
    std::string Error() const;
    // The decoder's warnings since the last call (damaged data skipped, a file cut short).
    std::vector<std::string> TakeWarnings();
    // Frames handed to the renderer since construction or the last ResetDelivered().
    std::uint64_t FramesDelivered() const { return framesDelivered; }
    void ResetDelivered() { framesDelivered = 0; }

private:
    void DecodeLoop() noexcept;
    boost::intrusive_ptr<Proc::DataAudio> DecodeChunk();
    bool Ready() const; // with `mutex` held

    FfmpegDecoder& decoder; // used by the decode thread only
    const StreamFormat format;
    const std::size_t capacity; // chunks
    const std::size_t lowMark;  // a queue this short starts the next batch
    const std::function<void()> onNotice;

    mutable std::mutex mutex;
    std::condition_variable decodeWake; // the decode thread waits for room, a seek or the stop
    std::condition_variable readyWake;  // WaitReady waits for the queue to fill
    // Guarded by `mutex`:
    std::deque<boost::intrusive_ptr<Proc::DataAudio>> queue;
    std::optional<std::int64_t> seekTo; // a seek the decode thread has not started yet
    std::uint64_t seekCount = 0;        // tells a chunk decoded before a seek from one after
    bool filling = true;                // a batch is under way: decode until the queue is full
    bool endOfFile = false;
    bool stopping = false;
    std::string error;
    std::vector<std::string> warnings;

    std::atomic<std::uint64_t> framesDelivered{0}; // a counter: no ordering needed

    std::thread thread; // last: starts once everything above is set up
};

} // namespace Kelbry::Play
