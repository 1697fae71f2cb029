// The sound buffer on SDL 2.0: a ring of bytes that an SDL audio device of its own plays in a loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <SDL_audio.h>

#include "../../../engine/RefCountImpl.h"
#include "../../../interfaces/ISoundBuffer.h"
#include "../../../interfaces/PluginApi.h"
#include "../../../interfaces/SoundDesc.h"
#include "FillRegions.h"

namespace Kelbry::Player {

// Threads: the owner's calls come from the host's threads and the renderer's playback thread, one
// writer at a time; SDL_Callback runs on SDL's audio thread under the device's lock. Lock order:
// SDL's device lock, then the region mutex inside FillRegions.
class KELBRY_PLUGIN_API SoundBufferSDL20 : public ISoundBuffer {
public:
    // The longest the callback waits for a block still being written before it leaves the block
    // silent: well above the renderer's 100 ms refill period, short enough to recover quickly.
    static constexpr std::chrono::milliseconds CallbackWaitBound{300};

    // Frames per device block at `sampleRate`: the largest power of two that is at most 1024
    // and at most 1/8 s of audio (at least 1), so the cursor moves in steps much finer than a
    // half of the one-second ring at any rate.
    static unsigned BlockFramesFor(std::uint32_t sampleRate);

    // Whether `format` is one this buffer plays as given: index 0 to 3, a nonzero rate and 1 to 8
    // channels. SDL would quietly substitute its own values for the others.
    static bool IsPlayableFormat(const SoundFormatDesc& format);

    // Opens the default device in the ring's format; IsOpen() tells whether that worked. The
    // ring starts filled with the format's silence, the cursor at 0, stopped. `desc` must be
    // non-null and is read only here; a format IsPlayableFormat refuses leaves the buffer closed.
    explicit SoundBufferSDL20(const SoundBufferDesc* desc);
    ~SoundBufferSDL20() override;
    SoundBufferSDL20(const SoundBufferSDL20&) = delete;
    SoundBufferSDL20& operator=(const SoundBufferSDL20&) = delete;

    int AddRef() const override;
    int GetRefCount() const override;
    int Release() const override;

    void SetCurrentPosition(unsigned position) override;
    int SetVolume(int volume) override;
    int Play(unsigned flags) override;
    void Stop() override;
    // False while stopped, and for good once SDL has reported the device lost (a write failed,
    // the hardware went away): nothing is heard any more, whatever Play says.
    bool IsPlaying() override;
    int GetCurrentPosition(unsigned* position) override;
    int Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) override;
    int Unlock(void* data, unsigned length) override;
    void ResetBuffer() override;
    bool CanLock(unsigned offset, unsigned length) override;

    // SDL's audio callback; `userdata` is the buffer. Fills the whole block: the format's
    // silence, then the ring's bytes at the buffer's volume once they are written. Allocates,
    // logs and throws nothing; waits at most CallbackWaitBound per block.
    static void SDL_Callback(void* userdata, Uint8* stream, int len);

    bool IsOpen() const { return device != 0; }
    SDL_AudioDeviceID DeviceId() const { return device; }
    unsigned BlockFrames() const { return blockFrames; }
    // The level handed to SDL's mixer, 0 to SDL_MIX_MAXVOLUME.
    int MixVolume() const { return mixVolume.load(); }
    // Blocks (or their second parts) left silent because their bytes were not written within
    // CallbackWaitBound.
    std::uint64_t UnderrunBlocks() const { return underrunBlocks.load(); }
    // Regions recorded now, locked or filled.
    std::size_t RegionCount() const;

private:
    // SDL reports a lost device as stopped and then calls back into a scratch buffer of its own;
    // the cursor must not run on through audio that nobody hears.
    bool DeviceLost() const;
    void FillBlock(Uint8* stream, unsigned len);
    // Plays the ring from the cursor into the start of `stream`, up to `len` bytes; returns how
    // many it wrote, the rest being left for FillBlock to silence.
    unsigned PlayBlock(Uint8* stream, unsigned len);
    // Waits for, mixes and retires the part [from, from + length) of the ring into `out`, which
    // it writes whole. False when the part stayed unwritten (stop request or time-out). A wait
    // lasts until `deadline`, which the first wait of a block sets when it is still NoDeadline.
    bool PlayPart(Uint8* out, unsigned from, unsigned length, int volume,
                  FillRegions::Clock::time_point& deadline);
    // Long past: a wait with this deadline only looks.
    static constexpr FillRegions::Clock::time_point NoDeadline{};

    // Fixed at construction; read by the callback without a lock.
    const SDL_AudioFormat sdlFormat;
    const unsigned char silence;
    const unsigned blockFrames;
    const std::uint32_t bufferBytes;

    // The ring. A range is written by the writer between Lock and Unlock and read by the callback
    // only once CheckFilled has seen it filled: the region mutex orders the writes before the
    // reads.
    std::vector<unsigned char> buffer;
    FillRegions regions;

    // Written only by Play and Stop, under SDL's device lock, so one callback invocation sees one
    // value; atomic because IsPlaying reads it without that lock.
    std::atomic<bool> stopped{true};
    // Raised by Stop and the destructor before they take the device lock, cleared by Play; ends
    // the callback's wait for data at once, which would otherwise hold that lock up to the bound.
    std::atomic<bool> stopRequest{false};
    // The cursor, a byte offset below bufferBytes. SetCurrentPosition stores it; the callback
    // advances it by compare-and-swap, so a move made while a block plays is never overwritten.
    std::atomic<unsigned> playPos{0};
    // 0 to SDL_MIX_MAXVOLUME; SetVolume writes it, the callback reads it once per block.
    std::atomic<int> mixVolume{SDL_MIX_MAXVOLUME};
    std::atomic<std::uint64_t> underrunBlocks{0}; // written by the callback only

    RefCountImpl refCount;

    // The open device, 0 when opening failed. Opened last in the constructor, once everything the
    // callback uses is ready; closed first in the destructor, since closing waits for the callback.
    SDL_AudioDeviceID device = 0;
};

} // namespace Kelbry::Player
