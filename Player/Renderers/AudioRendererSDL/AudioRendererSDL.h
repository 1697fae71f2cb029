// The SDL audio renderer: a one-second ring in the stream's own format, refilled half by half by
// a playback thread, and the play clock read from the ring's cursor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "../../../engine/IDataAudio.h"
#include "../../../engine/PlayerEvent.h"
#include "../../../engine/PlayerMutex.h"
#include "../../../engine/PlayerThread.h"
#include "../../../engine/RefCountImpl.h"
#include "../../../engine/SmartTimer.h"
#include "../../../interfaces/IAudioOutputDeviceSelection.h"
#include "../../../interfaces/IAudioRenderer.h"
#include "../../../interfaces/IAudioRendererControl.h"
#include "../../../interfaces/IAudioRendererOutput.h"
#include "../../../interfaces/IAudioRendererTiming.h"
#include "../../../interfaces/ISoundLib.h"
#include "../../../interfaces/ISoundLibDevices.h"
#include "../../../interfaces/PluginApi.h"
#include "StreamFormat.h"
#include "SubsystemUseSDL20.h"

namespace Kelbry::Player {

class DeferredRelease;
class ISoundBufferOutput;
struct SoundBlockTiming;

// Locks are always taken in the order threadMutex, dataMutex, timeMutex (then the sound buffer's
// own). The host's provider is called with dataMutex held; its listener with no renderer lock.
// timeMutex is never held across a provider call or a device's open or close, so the host's
// queries (IsPlaying, GetCurrentPosition, GetVolume, SetVolume), which take no other, never wait
// for either.
class AudioRendererSDL : public virtual IAudioRenderer,
                         public virtual IAudioRendererControl,
                         public virtual IAudioRendererTiming,
                         public virtual IAudioOutputDeviceSelection,
                         public virtual IAudioRendererOutput {
public:
    enum Buffers : std::int32_t { FirstHalf = 0, SecondHalf = 1, NoHalf = 3 };
    enum ThreadActions : std::int32_t { Pause = 2, Resume = 3 };

    // Throws DeviceAudioError when no sound library can be had.
    AudioRendererSDL();
    ~AudioRendererSDL() noexcept override;

    int AddRef() const override;
    int GetRefCount() const override;
    int Release() const override;

    bool Initialize(IAudioDataProvider* provider, IAudioRenderDoneListner* listener) override;
    bool Start() override;
    void Stop() override;
    bool IsPlaying() override;
    void SetStartingPosition(long long position) override;
    long long GetCurrentPosition() override;
    void SetVolume(int volume) override;
    int GetVolume() const override;

    long long GetPresentationPosition() override;
    long long GetOutputLatency() override;
    bool SetDeviceBlockDuration(long long microseconds) override;
    long long GetDeviceBlockDuration() override;

    std::vector<std::string> ListOutputDevices() override;
    bool SelectOutputDevice(const std::string& name) override;
    std::string SelectedOutputDevice() const override;
    std::string LastFailure() const override;

    bool SetHostOutput(bool enabled) override;
    unsigned TakeOutput(void* out, unsigned bytes) override;

    // Stops the playback thread and drops the stream: buffer, chunk, leftover, clock.
    void ReleaseAudio();

    // The next chunk from the provider, its duration added to the decoded duration; null when the
    // provider has nothing now or none is set.
    KELBRY_PLUGIN_API boost::intrusive_ptr<Proc::IDataAudio> ReadAudioFromProvider();
    // Fills `half` from the leftover and the provider, the rest with silence, and stamps it.
    // True when audio went in under a known start time.
    bool FillSoundBuffer(Buffers half);
    // The play clock: microseconds since the last reset. With `onlyWhilePlaying`, NoTime while
    // the buffer is stopped.
    long long GetCurPlayTime(bool onlyWhilePlaying);

    bool StartThread();
    bool PauseThread(bool pause);
    bool PauseInternal(bool pause);
    bool ControlThreadAudio(ThreadActions action);
    bool StopThread(bool wait);
    static unsigned AudioPlayProc(PlayerThread* thread);

    // For tests and diagnostics.
    std::uint32_t HalfBytes(Buffers half) const;
    unsigned long SkippedChunks() const { return skippedChunks.load(); }
    bool HasThread();
    // Handles of threads stopped from their own thread (or inside their listener) not yet closed.
    std::size_t RetiredThreadCount();

private:
    // A reset (seek or release) made while a fill was calling the provider abandons that fill.
    void MarkReset();
    // Applies the stored volume to the buffer, if any, under timeMutex; the buffer's status.
    int ApplyVolume();
    // ReadAudioFromProvider for a caller that holds dataMutex already: the fill, once per chunk.
    boost::intrusive_ptr<Proc::IDataAudio> ReadChunk();
    // Drops the leftover counters, forgets the ring's regions, fills the first half and rewinds.
    // Stops a playing buffer first. Caller holds dataMutex.
    void Prefill();
    // One wake-up's work under dataMutex; true when the listener is to be told that the data ran
    // out.
    bool RefillPass();
    // Copies the leftover and the provider's chunks into the locked half at `ring`; false when a
    // reset made from inside the provider abandoned the fill. Caller holds dataMutex.
    bool CopyIntoHalf(unsigned char* ring, unsigned length, std::uint64_t generation,
                      bool* progress, std::uint64_t* audioBytes);
    // Whether `chunk` counts towards the decoded duration: a chunk in the stream's format, or
    // the first chunk, which sets the format. Chunks in another format are skipped unheard.
    bool CountsTowardsDuration(const Proc::IDataAudio& chunk) const;
    // A chunk in another format than the stream's is being skipped: the first of a run prepares
    // the host's notice and LastFailure's reason. Caller holds dataMutex.
    void NoteSkippedChunk(const Proc::AudioDataFormat& chunkFormat);
    // Records `half` as the one filled last, with its start and end times.
    void StampHalf(Buffers half, std::int64_t startTime, std::uint64_t audioBytes);
    // The stream time of the byte at `cursor` and the end of the real audio in its half, from the
    // halves' stamps. A fill restamps only its own half, under timeMutex, which the caller holds.
    void CursorTime(unsigned cursor, std::int64_t* at, std::int64_t* end) const;
    // The stream time being heard (GetPresentationPosition less the starting position), from the
    // device's last block. Caller holds timeMutex.
    std::int64_t HeardTime();
    // Reads the heard time once more just before the buffer stops, so that a paused clock stands
    // where the pause came even if nobody read it while it played. Takes timeMutex.
    void HoldHeardTime();
    // The presentation clock starts again from 0 and ignores the blocks recorded so far (all of
    // them while `untilPrefill`, until the next prefill). Caller holds timeMutex.
    void ResetHeardTime(bool untilPrefill);
    // Records that `half` has just been filled, as of the device's last block. Caller holds
    // timeMutex.
    void NoteHalfFilled(Buffers half);
    // Stream time of the next byte a fill would write, or NoTime without a provider.
    std::int64_t NextByteTime();
    bool AbortStart();
    void StopPlaybackForFailure(PlayerThread* thread);
    // Closes the handles of threads that were stopped from their own thread: those that have
    // ended, or with `wait` all of them, waiting for each. Caller holds threadMutex.
    void JoinRetiredThreads(bool wait);
    bool InsideProviderCall() const;
    // What one pass of the playback thread has to tell the host, with no renderer lock held.
    struct Notices {
        IAudioRenderDoneListner* listener = nullptr; // the listener when the pass began
        bool renderDone = false;
        bool drained = false;
        enum class Device { None, Lost, Recovered } device = Device::None;
        std::string deviceText;           // the loss's reason, or the recovered device's name
        std::vector<std::string> skipped; // why each run of chunks was skipped, in order
        bool Any() const {
            return renderDone || drained || device != Device::None || !skipped.empty();
        }
    };
    // After a refill pass, caller holds dataMutex: true when the data has run out, the provider
    // says its stream has ended (or cannot say), and the device has played the last byte. While
    // the end is still on its way out, `checkAgainUs` tells how long until it will have been
    // heard (0 otherwise), so that the notice need not wait for the next periodic wake-up.
    bool DrainPass(std::int64_t* checkAgainUs);
    // Whether the device has taken a block that begins at or after `endTime`: the block holding
    // that time has then left the ring for the driver, whatever the driver queues in front of it.
    // Caller holds timeMutex.
    bool DeviceTookPast(std::int64_t endTime, const SoundBlockTiming& block,
                        std::int64_t blockDuration);
    // The pass's look at the device, caller holds dataMutex: a loss to tell, an attempt to open
    // another device when one is due, and a recovery to tell once the device opened at the last
    // pass still plays.
    void WatchDevice(Notices* notices);
    // Tells the listener what `notices` hold, in order, stopping once the thread is told to stop
    // or the renderer's last reference has gone in `scope`.
    static void Deliver(PlayerThread* thread, const Notices& notices, const DeferredRelease& scope);
    // Records why the call under way failed, for LastFailure, and returns false.
    bool Fail(std::string why);
    // The sound library's device choice; null for a library without one.
    ISoundLibDevices* SoundDevices() const;
    // Makes `buffer`, the stream's new one, the one TakeOutput takes from when the sound library
    // made it for the host's output. Caller holds timeMutex.
    void PublishHostOutput(ISoundBuffer* buffer);
    // No TakeOutput reaches the stream's buffer from now on; one under way has ended, its wait
    // for data cut short. Caller holds threadMutex, dataMutex and timeMutex.
    void WithdrawHostOutput();

    // The renderer's use of SDL's audio subsystem: first acquired, last released.
    std::unique_ptr<SubsystemUseSDL20> subsystem;
    // The single reference count behind both interfaces.
    RefCountImpl refCount;
    boost::intrusive_ptr<ISoundLib> soundLib;
    // The current stream's ring; replaced only with threadMutex, dataMutex and timeMutex held
    // (Initialize and the destructor hold threadMutex around ReleaseAudio).
    boost::intrusive_ptr<ISoundBuffer> soundBuffer;
    // The same buffer while the host takes its output, else null: written with timeMutex and
    // outputMutex held, read by TakeOutput under outputMutex (held for the whole take, so that
    // the buffer cannot go meanwhile) and by the others under timeMutex. outputMutex comes after
    // timeMutex in the lock order, before the buffer's own locks.
    std::mutex outputMutex;
    ISoundBufferOutput* outputBuffer = nullptr;

    // Thread control, guarded by threadMutex.
    std::shared_ptr<PlayerThread> playThread;
    PlayerEvent* wakeEvent = nullptr; // fixed between construction and destruction
    boost::thread::id playThreadId;
    SmartTimer* wakeTimer = nullptr; // owned
    // Set once the destructor has begun: a listener still running on a retired thread may call
    // in, but no new stream or thread comes up in a renderer being destroyed.
    bool destroying = false;
    // Threads told to stop from their own thread, which could not wait for themselves, or while
    // inside the listener.
    std::vector<std::shared_ptr<PlayerThread>> retiredThreads;
    // The playback thread that is inside OnRenderDone, if any; set and cleared by that thread.
    // A stop from another thread does not wait for it: the listener may be calling in and
    // waiting for threadMutex.
    std::atomic<PlayerThread*> listenerThread{nullptr};

    PlayerMutex threadMutex;
    PlayerMutex dataMutex;
    PlayerMutex timeMutex;

    // The stream's format and sizes (the ring holds format.bytesPerSecond bytes); set with
    // dataMutex and timeMutex held before any reader runs.
    StreamFormat format;

    // Fill state, guarded by dataMutex.
    boost::intrusive_ptr<Proc::IDataAudio> currentChunk;
    std::int32_t leftoverOffset = 0;
    std::int32_t leftoverBytes = 0;
    // Inside a run of chunks skipped for their format, and the notices of the runs begun since
    // the playback thread's last pass, which it tells the host. A provider that switches format
    // at every chunk would start thousands of runs in one half: the notices of one pass stop at
    // MaxSkipNotices, the runs beyond go unannounced (LastFailure still names the last).
    static constexpr std::size_t MaxSkipNotices = 16;
    bool skipRun = false;
    std::vector<std::string> skipNotices;

    // Clock state, guarded by timeMutex.
    std::int64_t lastPlayTime = 0;
    std::int64_t halfStartTime[2] = {0, 0};
    // Stream time just after the last byte of real audio in each half: the clock never runs on
    // into the silence that follows it.
    std::int64_t halfEndTime[2] = {0, 0};
    std::atomic<Buffers> lastFilledHalf{NoHalf};
    // The half being filled; written by the fill without timeMutex, read by the clock.
    std::atomic<Buffers> fillingHalf{NoHalf};
    // The presentation clock, guarded by timeMutex: its last answer, and the device's count of
    // blocks taken when the ring last restarted from fresh data (later blocks carry it).
    std::int64_t lastHeardTime = 0;
    std::uint64_t heardFromBlock = ~std::uint64_t(0);
    // The device's count of blocks taken when each half was last filled: a block record no newer
    // than that describes the half's previous audio.
    std::uint64_t halfFilledAtBlock[2] = {0, 0};

    std::atomic<int> volume{100}; // 0 to 100, clamped by SetVolume
    // The chunk whose end did not fit into the half filled last: it is held, not copied, until
    // the next fill has written its remaining bytes, which lie at leftoverOffset of its first
    // plane (leftoverSamples, valid while the chunk is held). Both guarded by dataMutex.
    boost::intrusive_ptr<Proc::IDataAudio> leftover;
    const unsigned char* leftoverSamples = nullptr;
    // The host's objects, not owned.
    std::atomic<IAudioDataProvider*> dataProvider{nullptr};
    std::atomic<IAudioRenderDoneListner*> doneListener{nullptr};
    double decodedDuration = 0.0; // guarded by dataMutex
    std::atomic<std::int64_t> startingPosition{0};

    // The device watch, guarded by dataMutex: the state of the stream's device, and when the next
    // attempt to open another is due. Tried at a bounded rate: each open may cost a round trip to
    // a sound server. A reopened device is on trial until the next pass: one that fails again at
    // once (a full disk) is still the same loss, told once.
    static constexpr std::chrono::milliseconds ReopenPeriod{500};
    enum class DeviceState { Open, Lost, Reopened };
    DeviceState deviceState = DeviceState::Open;
    // deviceState is not Open: written with it, read by the presentation clock, which holds only
    // timeMutex.
    std::atomic<bool> deviceLost{false};
    std::chrono::steady_clock::time_point nextReopen;

    // The end of the data, guarded by dataMutex: Playing while fills find audio, RanOut from the
    // first fill that found none, Told once the drained notice is given; back to Playing with
    // new audio, a seek or a new stream.
    enum class DrainState { Playing, RanOut, Told };
    DrainState drainState = DrainState::Playing;
    // Set by a drain pass that found the real end of the data on its way to the output: the
    // playback thread then looks every time-out unit rather than at the refill period, so that
    // the drained notice comes within one unit of the last sample heard (a host that sets the
    // next stream up there leaves no longer gap), should the timer that wakes it at the moment
    // itself not start. Guarded by dataMutex.
    bool drainNear = false;

    // Why the last Initialize or SelectOutputDevice failed; "" after one succeeded.
    mutable std::mutex failureMutex;
    std::string lastFailure; // guarded by failureMutex

    // Counts resets; guarded by dataMutex.
    std::uint64_t resetGeneration = 0;
    // Counts Stops made from inside the provider, which the restart after a seek while playing
    // must not undo; guarded by dataMutex.
    std::uint64_t providerStops = 0;
    std::atomic<unsigned long> skippedChunks{0};
};

} // namespace Kelbry::Player
