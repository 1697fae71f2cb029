// The sound buffer on SDL 2.0: a ring of bytes that an SDL audio device of its own plays in a loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <SDL_audio.h>

#include "../../../engine/RefCountImpl.h"
#include "../../../interfaces/ISoundBuffer.h"
#include "../../../interfaces/ISoundBufferDevice.h"
#include "../../../interfaces/ISoundBufferOutput.h"
#include "../../../interfaces/ISoundBufferTiming.h"
#include "../../../interfaces/PluginApi.h"
#include "../../../interfaces/SoundDesc.h"
#include "BlockRecord.h"
#include "BlockSchedule.h"
#include "DelayedAction.h"
#include "FillRegions.h"

namespace Kelbry::Player {

// Threads: the owner's calls come from the host's threads and the renderer's playback thread, one
// writer at a time (ReopenDevice among them, so that no other call takes the lock of a device it
// closes); SDL_Callback runs on SDL's audio thread under the device's lock. The parking thread
// closes a stopped device too: where it runs, every call that takes a device's lock holds
// deviceMutex meanwhile. Lock order: deviceMutex, SDL's device lock, then the region mutex inside
// FillRegions.
//
// SDL's open and close of a device wait for the driver, and a sound server that has stopped
// answering (SIGSTOP) makes them wait for ever. Both run on threads of the plug-in's own
// (RunWithin), each waited for at most a bound: the open at construction OpenWaitBound, that of a
// reopen or of the first Play ReopenWaitBound, a close CloseWaitBound. One that takes longer goes
// on alone: the buffer lives on, unseen by its owner, until SDL has closed every device it opened,
// since the callbacks of those devices reach it. The last Release therefore returns within
// CloseWaitBound.
//
// SDL 2 hands a device's driver a block at every turn of its audio thread, paused or not, and a
// driver that queues (a sound server, ALSA) plays whatever silence it took before the stream's
// first audio. On such a driver the device that plays opens only at the first Play, with the ring
// already written: the constructor opens one to prove the format and the device, and lets it go
// at once. Drivers that queue nothing (disk, dummy) keep the device opened at construction.
// While stopped, such a device is closed once what it was handed has been heard (parking): it
// would otherwise go on taking blocks of silence, and its server serving them, for as long as the
// pause lasts. The next Play opens another and plays on from the cursor.
class KELBRY_PLUGIN_API SoundBufferSDL20 : public ISoundBuffer,
                                           public ISoundBufferTiming,
                                           public ISoundBufferDevice,
                                           public ISoundBufferOutput {
public:
    // The longest the callback waits for a block still being written before it leaves the block
    // silent: well above the renderer's 100 ms refill period, short enough to recover quickly.
    static constexpr std::chrono::milliseconds CallbackWaitBound{300};
    // How long the constructor waits for SDL to open its device, and ReopenDevice and the first
    // Play for each open. An open that takes longer is abandoned: its thread closes the device
    // once SDL returns it.
    static constexpr std::chrono::milliseconds OpenWaitBound{1500};
    static constexpr std::chrono::milliseconds ReopenWaitBound{200};
    // How long the last Release waits for SDL to close the device: 200 ms, and two blocks more,
    // since SDL's audio thread finishes the block it is writing first (the disk driver sleeps for
    // a block's duration after each).
    std::chrono::milliseconds CloseWaitBound();
    // A device that has taken no block for this long is lost, as if SDL had reported it stopped:
    // its driver waits for a sound server that does not answer. A second, and twice the output
    // latency more, so that a driver's longest regular pause between two blocks never counts.
    // Until the device has taken its third block, four seconds: a sink may wait that long before
    // it asks for a stream's second block.
    std::chrono::milliseconds StallBound();

    // Frames per device block at `sampleRate` for blocks of about `duration` microseconds: the
    // power of two of frames nearest that duration, at least 1 and at most 32768 frames and 1/4 s,
    // so that a block fits four times in the one-second ring. Duration 0 is the default: 1024
    // frames where that is at most 1/8 s, down to the largest power of two within 1/8 s below
    // 8192 Hz, and by time where 1024 frames would last less than DefaultBlockDuration (above
    // 66 kHz: 4096 frames at 192 kHz), so that the callbacks' cadence does not grow with the rate.
    static unsigned BlockFramesFor(std::uint32_t sampleRate, std::int64_t duration = 0);
    // 1024 frames at 44.1 kHz, in microseconds.
    static constexpr std::int64_t DefaultBlockDuration = 23220;
    // Microseconds of audio the driver keeps queued in front of the block the callback has just
    // filled, for blocks of `blockDuration`: none for SDL's disk and dummy drivers, which take a
    // block at once and then sleep for its duration; one block for the others, which SDL opens
    // with room for two blocks (a period being played and one queued for ALSA, a target length
    // of one block on top of the one being played on PulseAudio), unless `pulseLatencyMs` (the
    // value of PULSE_LATENCY_MSEC, null when unset) gives PulseAudio's streams a longer buffer.
    // PulseAudio splits that between the stream's buffer and its sink (under 500 ms on a null
    // sink: 450 ms and 50 ms) and keeps the whole of it in front of a block at the block's moment
    // on the device's steady schedule; the block itself comes up to one of the sink's pieces
    // later (BlockSchedule).
    static std::int64_t DriverQueueFor(const char* driver, const char* pulseLatencyMs,
                                       std::int64_t blockDuration);

    // Whether `format` is one this buffer plays as given: index 0 to 3, a nonzero rate and 1 to 8
    // channels. SDL would quietly substitute its own values for the others.
    static bool IsPlayableFormat(const SoundFormatDesc& format);
    // Why IsPlayableFormat refuses `format`: the format and the bound it breaks; "" when it plays.
    static std::string RefusedFormat(const SoundFormatDesc& format);

    // Opens the default device in the ring's format; IsOpen() tells whether that worked (where
    // the device plays only from the first Play, whether it opens). The ring starts filled with
    // the format's silence, the cursor at 0, stopped. `desc` must be
    // non-null and is read only here; a format IsPlayableFormat refuses leaves the buffer closed.
    explicit SoundBufferSDL20(const SoundBufferDesc* desc);
    // The same, with blocks of about `blockDuration` microseconds (0: BlockFramesFor's default).
    SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration);
    // The same on the output device SDL names `deviceName`; "" is the default device.
    SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration,
                     const std::string& deviceName);
    // The same with no device: the owner takes the output with TakeOutput, and no driver queues
    // anything in front of the block taken. Open (IsOpen) once the format is playable.
    struct HostOutputTag {};
    static constexpr HostOutputTag HostOutput{};
    SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration, HostOutputTag);
    // For an owner that deletes the buffer itself rather than releasing it: closes the device on
    // the calling thread, waiting for the driver however long it takes. Release waits at most
    // CloseWaitBound.
    ~SoundBufferSDL20() override;
    SoundBufferSDL20(const SoundBufferSDL20&) = delete;
    SoundBufferSDL20& operator=(const SoundBufferSDL20&) = delete;

    int AddRef() const override;
    int GetRefCount() const override;
    int Release() const override;

    void SetCurrentPosition(unsigned position) override;
    int SetVolume(int volume) override;
    // The first Play opens the device that plays where the constructor only proved one opens,
    // waiting at most ReopenWaitBound; a device that does not open then is lost, as if it had
    // failed while playing, and LossReason tells why.
    int Play(unsigned flags) override;
    // Where the device opens at Play, a device left stopped for its output latency and a block
    // more is closed on a thread of the buffer's own, and the next Play opens another.
    void Stop() override;
    // False while stopped, and while the device is lost (a write failed, the hardware or the
    // server went away) until ReopenDevice opens another: nothing is heard, whatever Play says.
    bool IsPlaying() override;
    int GetCurrentPosition(unsigned* position) override;
    int Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) override;
    int Unlock(void* data, unsigned length) override;
    void ResetBuffer() override;
    bool CanLock(unsigned offset, unsigned length) override;

    unsigned GetBlockFrames() override { return blockFrames; }
    std::int64_t GetBlockDuration() override;
    std::int64_t GetOutputLatency() override;
    bool GetLastBlock(SoundBlockTiming* block) override;
    void SetCrossingEvent(PlayerEvent* event, unsigned boundary) override;

    bool DeviceLost() override;
    std::string LossReason() override;
    // False also when the new device stops at its first block, which a full disk's does, and
    // while an open abandoned by an earlier call has not yet returned.
    bool ReopenDevice(std::string* why) override;
    std::string CurrentDevice() override;

    unsigned TakeOutput(unsigned char* out, unsigned bytes) override;

    // SDL's audio callback; `userdata` is the buffer. Fills the whole block: the format's
    // silence, then the ring's bytes at the buffer's volume once they are written. Allocates,
    // logs and throws nothing; waits at most CallbackWaitBound per block.
    static void SDL_Callback(void* userdata, Uint8* stream, int len);

    bool IsOpen() const { return opens; }
    // The device playing the ring; 0 before the first Play where the device opens only then,
    // and always for host output.
    SDL_AudioDeviceID DeviceId() const { return device.load(); }
    // Whether the device that plays opens only at the first Play: the driver queues what it is
    // handed.
    bool OpensAtPlay() const { return opensAtPlay; }
    // The blocks SDL has asked the callback for so far, of whichever device.
    std::uint64_t CallbackCount() const { return callbacks.load(); }
    // Why the device did not open (SDL's message, the refused format, or SDL's open not
    // returning within OpenWaitBound); "" once it is open.
    const std::string& OpenFailure() const { return openFailure; }
    unsigned BlockFrames() const { return blockFrames; }
    // The level handed to SDL's mixer, 0 to SDL_MIX_MAXVOLUME.
    int MixVolume() const { return mixVolume.load(); }
    // Blocks (or their second parts) left silent because their bytes were not written within
    // CallbackWaitBound.
    std::uint64_t UnderrunBlocks() const { return underrunBlocks.load(); }
    // Regions recorded now, locked or filled.
    std::size_t RegionCount() const;

private:
    SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration,
                     const std::string& deviceName, bool hostOutput);

    // One device SDL opened for the buffer, and what its callback gets as `userdata`. Lives until
    // SDL_CloseAudioDevice has returned for it, on whichever thread closes it.
    struct OpenedDevice {
        explicit OpenedDevice(SoundBufferSDL20* buffer) : buffer(buffer) {}
        SoundBufferSDL20* const buffer;
        SDL_AudioDeviceID id = 0; // set before the device runs
        // Whether it holds one of SDLManager's counts, which its close gives back.
        bool countsAsUser = false;
        // Whether its callback plays the ring: false until the open has been taken up, and for
        // a lost device being replaced. Changed under the device's lock, so a callback under way
        // finishes first.
        std::atomic<bool> current{false};
    };
    // The callback SDL calls for each of the buffer's devices: the ring's for the current one,
    // the format's silence for any other.
    static void DeviceCallback(void* userdata, Uint8* stream, int len);

    // Opens `name` ("" the default) in the ring's format, running, waiting at most `bound`; null
    // on failure, with the reason in `why`. With `playsAtOnce` the device plays the ring from its
    // first block, before the caller takes it up. Caller holds deviceMutex, or is the
    // constructor.
    OpenedDevice* OpenDevice(const std::string& name, std::chrono::milliseconds bound,
                             std::string* why, bool playsAtOnce = false);
    // One attempt of OpenDevice, once the earlier closes have returned: every one with
    // `everyClose`, else those that a driver that answers would have finished by now.
    OpenedDevice* OpenDeviceAfterCloses(const std::string& name, std::chrono::milliseconds bound,
                                        std::string* why, bool everyClose, bool playsAtOnce);
    // Makes `opened` the device playing the ring. Caller holds deviceMutex, or is the
    // constructor.
    void TakeUp(OpenedDevice* opened, const std::string& name);
    // The first Play's open of the device that plays, where the constructor only proved it, or
    // the one after the device was parked. Caller holds deviceMutex.
    void OpenForPlay();
    // Closes the device while the buffer is stopped, once what it was handed has been heard; the
    // next Play opens another. Runs on `parking`'s thread.
    void ParkDevice();
    // deviceMutex, held by an owner's call that takes a device's lock, where the parking thread
    // may close that device meanwhile; nothing elsewhere.
    std::unique_lock<std::mutex> LockAgainstParking();
    // Stops `opened` playing the ring and closes it, waiting at most `bound`.
    void CloseDevice(OpenedDevice* opened, std::chrono::milliseconds bound);
    // SDL_CloseAudioDevice, then frees `opened` and gives back its count; the buffer may be gone
    // when it returns.
    static void CloseAndFree(OpenedDevice* opened);
    // Why SDL did not open `name` just now; called on the thread that tried.
    static std::string OpenFailureText(const std::string& name);
    // Whether the callbacks have stopped coming for StallBound. Caller holds deviceMutex.
    bool Stalled();
    // The release of a hold on the buffer's memory: the owner's, at its last Release, or that of a
    // device once SDL has closed it. The last one deletes the buffer.
    void DropHold();
    // The owner's last Release: the device is closed on a thread of its own.
    void Retire();
    // SDL reports a lost device as stopped and then calls back into a scratch buffer of its own;
    // the cursor must not run on through audio that nobody hears. For the callback: reads only
    // atomics and SDL's state of the device it runs for, which cannot close under it.
    bool CallbackSeesLoss();
    void FillBlock(Uint8* stream, unsigned len);
    // Plays the ring from the cursor into the start of `stream`, up to `len` bytes; returns how
    // many it wrote, the rest being left for FillBlock to silence.
    unsigned PlayBlock(Uint8* stream, unsigned len);
    // Waits for, mixes and retires the part [from, from + length) of the ring into `out`, which
    // it writes whole. False when the part stayed unwritten (stop request or time-out). A wait
    // lasts until `deadline`, which the first wait of a block sets when it is still NoDeadline.
    bool PlayPart(Uint8* out, unsigned from, unsigned length, int volume,
                  FillRegions::Clock::time_point& deadline);
    // Records the block just played: the cursor after it, now as the time it was taken, and how
    // late that is on the device's schedule (`waited`: the block waited for its bytes).
    void RecordBlock(unsigned cursor, bool waited);
    // Sets the crossing event when the part [from, from + length) reached a boundary.
    void NoteCrossing(unsigned from, unsigned length);
    // Long past: a wait with this deadline only looks.
    static constexpr FillRegions::Clock::time_point NoDeadline{};

    // Fixed at construction; read by the callback without a lock.
    const SDL_AudioFormat sdlFormat;
    const int sampleFormat; // the index of SampleFormatTable, -1 for none
    const unsigned char silence;
    const unsigned blockFrames;
    const std::uint32_t bufferBytes;
    const std::uint32_t sampleRate;
    const bool hostOutput;          // no device: the owner takes the output (TakeOutput)
    const std::int64_t driverQueue; // microseconds, DriverQueueFor; 0 for host output
    const bool opensAtPlay;         // driverQueue is not 0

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

    // The last block taken from the ring: written by the callback only, read by anyone.
    BlockRecord lastBlock;
    // The callback's own: the schedule its device takes blocks on, for a driver that queues
    // them (none for the disk and dummy drivers, which play each as they take it); the callback
    // count of the block being played and of the last one recorded (a reopened device's first
    // block is the format's silence, so its first recorded one begins a schedule of its own).
    BlockSchedule schedule;
    std::uint64_t currentCallback = 0;
    std::uint64_t recordedCallback = 0;

    // Changed only under SDL's device lock, read by the callback.
    std::atomic<PlayerEvent*> crossingEvent{nullptr};
    std::atomic<unsigned> crossingBoundary{0};

    RefCountImpl refCount;

    // Fixed at construction.
    const std::string deviceName; // the device the buffer was made for, "" the default
    std::string openFailure;
    bool opens = false; // the constructor's open succeeded; for host output, the format is playable
    SDL_AudioSpec requested{};

    // For host output, what SDL's device lock is for a device: TakeOutput holds it around each
    // block, and the calls that must not overlap a callback take it with the device lock.
    std::mutex hostCallbackMutex;

    // Serialises opening and closing the device with the queries that ask SDL about it
    // (DeviceLost, LossReason, CurrentDevice), which may come from any thread; the callback never
    // takes it (closing waits for the callback).
    std::mutex deviceMutex;
    // The device playing the ring, null when none opened or while a lost one is being replaced.
    // Guarded by deviceMutex.
    OpenedDevice* openedDevice = nullptr;
    // What keeps the buffer's memory: 1 for its owner until the last Release, and 1 for each
    // device SDL has not yet closed (and each open not yet returned).
    std::atomic<int> holds{1};
    // Set while an open that was given up on has not yet returned; no other starts meanwhile.
    std::atomic<bool> openAbandoned{false};
    // The stall watch, guarded by deviceMutex: the callback count seen last, and when it last
    // changed.
    std::uint64_t watchedCallbacks = 0;
    std::uint64_t startedAtCallbacks = 0; // the count when the device was taken up
    std::chrono::steady_clock::time_point callbacksMovedAt;
    bool stalled = false; // the loss is a stall: the driver's server does not answer
    // openedDevice's id, 0 when opening failed or while a lost one is being replaced. Written
    // under deviceMutex; atomic because the callback and the queries read it without. Opened last
    // in the constructor, once everything the callback uses is ready; closed at the last Release.
    std::atomic<SDL_AudioDeviceID> device{0};
    // Set by whoever first sees SDL report the device stopped (the callback, or DeviceLost);
    // cleared under deviceMutex once another device is open.
    std::atomic<bool> lost{false};
    std::string openedName; // guarded by deviceMutex: the device playing now, "" the default
    // Set by the constructor where the device that plays opens at the first Play, cleared by the
    // first Play, which opens it.
    std::atomic<bool> awaitingPlay{false};
    // Why the first Play's open failed, the loss LossReason tells; "" once a device has been
    // taken up. Guarded by deviceMutex.
    std::string openForPlayFailure;
    // Blocks a reopened device plays as silence before the ring: a device that fails at once (a
    // full disk) must not take audio with it. Set by ReopenDevice, counted down by the callback.
    std::atomic<unsigned> probeBlocks{0};
    // Callbacks so far, of whichever device: ReopenDevice waits for a block written.
    std::atomic<std::uint64_t> callbacks{0};
    // Parks the device of a stopped buffer, where the device opens at Play. Last, so that its
    // thread has ended before anything it uses goes.
    DelayedAction parking{[this] { ParkDevice(); }};
};

} // namespace Kelbry::Player
