// The renderer's lifecycle: construction, reference counting, stream set-up and release.
#include "AudioRendererSDL.h"

#include <boost/throw_exception.hpp>

#include "../../../interfaces/ISoundBufferTiming.h"
#include "DeferredRelease.h"
#include "DeviceAudioError.h"
#include "PlayerDevices.h"
#include "SampleTime.h"

namespace Kelbry::Player {
namespace {

// How long the constructor waits for SDL's audio subsystem to come up, and Initialize for the
// rest of that.
constexpr std::chrono::milliseconds SubsystemStartWaitBound{200};
constexpr std::chrono::milliseconds SubsystemLateStartWaitBound{400};

} // namespace

AudioRendererSDL::AudioRendererSDL()
    : subsystem(std::make_unique<SubsystemUseSDL20>(SubsystemStartWaitBound)) {
    soundLib = CreateSoundLib();
    if (!soundLib) {
        DeviceAudioError error;
        error << ErrorDescription("CreateSoundLib FAILED")
              << PlayerException::MethodName("AudioRendererSDL::AudioRendererSDL()");
        boost::throw_exception(
            AddStack(error),
            boost::source_location(__FILE__, 81,
                                   "Kelbry::Player::AudioRendererSDL::AudioRendererSDL()"));
    }
    halfStartTime[FirstHalf] = 0;
    halfStartTime[SecondHalf] = 0;
    wakeEvent = PlayerCreateEvent(false, false);
}

AudioRendererSDL::~AudioRendererSDL() noexcept {
    std::vector<std::shared_ptr<PlayerThread>> retired;
    {
        PlayerMutexLock lock(&threadMutex, 0);
        destroying = true;
        ReleaseAudio();
        retired.swap(retiredThreads);
    }
    // A retired thread may still be inside its listener, calling in and waiting for threadMutex:
    // it is waited for only with the lock released. A playback thread whose listener or provider
    // dropped the last reference runs this itself, once the call has returned, and then ends.
    const boost::thread::id self = PlayerGetCurrentThreadId();
    for (std::shared_ptr<PlayerThread>& thread : retired) {
        if (thread->Id() != self) {
            PlayerCloseHandle(thread);
        }
    }
    soundLib.reset();
    if (wakeEvent) {
        PlayerCloseHandle(wakeEvent);
        wakeEvent = nullptr;
    }
    // The last user takes SDL's audio subsystem down, which waits for a sound server that may
    // not answer: that goes on alone after a while. A device still being closed holds a count of
    // its own, so the subsystem never goes under it.
    subsystem.reset();
}

int AudioRendererSDL::AddRef() const {
    return refCount.AddRefImpl();
}

int AudioRendererSDL::GetRefCount() const {
    return refCount.GetRefCountImpl();
}

int AudioRendererSDL::Release() const {
    const int count = refCount.ReleaseImpl();
    // From inside the host's provider or listener, the renderer's call that is under way destroys
    // it once it returns.
    if (count == 0 && !DeferredRelease::Defer(this)) {
        delete this;
    }
    return count;
}

void AudioRendererSDL::ReleaseAudio() {
    StopThread(true);
    // Closing the device waits for SDL's audio thread; it happens once the locks are released,
    // so that the clock and the volume never wait for it.
    boost::intrusive_ptr<ISoundBuffer> closing;
    PlayerMutexLock thread(&threadMutex, 0);
    if (auto* timing = dynamic_cast<ISoundBufferTiming*>(soundBuffer.get())) {
        // The wake-up event is the renderer's: the buffer may outlive it in another's hands. This
        // takes the device's lock, so it comes before the time lock that the host's queries take.
        timing->SetCrossingEvent(nullptr, 0);
    }
    PlayerMutexLock data(&dataMutex, 0);
    PlayerMutexLock time(&timeMutex, 0);
    WithdrawHostOutput();
    ResetHeardTime(true);
    leftover.reset();
    leftoverSamples = nullptr;
    closing.swap(soundBuffer);
    leftoverOffset = 0;
    leftoverBytes = 0;
    decodedDuration = 0.0;
    halfStartTime[FirstHalf] = halfStartTime[SecondHalf] = 0;
    halfEndTime[FirstHalf] = halfEndTime[SecondHalf] = 0;
    // The clock of the next stream starts from 0, not from where this one stopped.
    lastPlayTime = 0;
    lastFilledHalf = NoHalf;
    fillingHalf = NoHalf;
    currentChunk.reset();
    skipRun = false;
    skipNotices.clear();
    deviceState = DeviceState::Open;
    deviceLost = false;
    MarkReset();
}

void AudioRendererSDL::MarkReset() {
    ++resetGeneration;
    drainState = DrainState::Playing;
}

bool AudioRendererSDL::Initialize(IAudioDataProvider* provider, IAudioRenderDoneListner* listener) {
    // Called from inside the provider, a fill holds a half of the ring that a release would free.
    if (InsideProviderCall()) {
        return Fail("Initialize refused: called from inside the provider's ReadAudio");
    }
    if (!listener || !provider || !soundLib) {
        dataProvider = provider;
        doneListener = listener;
        return Fail(!listener   ? "Initialize refused: no listener"
                    : !provider ? "Initialize refused: no provider"
                                : "Initialize refused: no sound library");
    }
    DeferredRelease scope(this);
    // One stream set-up at a time, and none while Start brings a thread up: the listener, on the
    // playback thread, may initialise while the host's own thread does or starts.
    PlayerMutexLock thread(&threadMutex, 0);
    if (destroying) {
        return Fail("Initialize refused: the renderer is being destroyed");
    }
    // The old stream ends before the new provider and listener become visible, so that its
    // thread can neither read the new stream's chunks nor tell the new listener its end.
    ReleaseAudio();
    dataProvider = provider;
    doneListener = listener;

    // SDL's audio subsystem came up with the renderer, unless its driver waits for a server that
    // does not answer: no device can open before it has.
    if (!subsystem->WaitStarted(SubsystemLateStartWaitBound)) {
        return Fail(
            "SDL's audio subsystem has not started within " +
            std::to_string((SubsystemStartWaitBound + SubsystemLateStartWaitBound).count()) +
            " ms: its driver's sound server does not answer");
    }
    // The first read and the device's opening take as long as they take: timeMutex, which the
    // host's queries take, is held only to publish the result.
    PlayerMutexLock data(&dataMutex, 0);
    if (!currentChunk) {
        currentChunk = ReadChunk();
        if (!currentChunk) {
            return Fail("Initialize failed: the provider returned no first chunk");
        }
    }
    StreamFormat stream;
    std::string refusal;
    if (!StreamFormat::FromChunkFormat(currentChunk->GetFormat(), &stream, &refusal)) {
        currentChunk.reset();
        decodedDuration = 0.0;
        return Fail(std::move(refusal));
    }

    const SoundFormatDesc waveFormat = stream.ToSoundFormat();
    SoundBufferDesc desc{1, stream.bytesPerSecond, &waveFormat};
    boost::intrusive_ptr<ISoundBuffer> buffer = soundLib->CreateSoundBuffer(&desc);
    if (!buffer) {
        ISoundLibDevices* devices = SoundDevices();
        const std::string why = devices ? devices->LastCreateFailure() : std::string();
        return Fail(why.empty() ? "the sound library made no buffer for the stream" : why);
    }
    PlayerMutexLock time(&timeMutex, 0);
    format = stream;
    soundBuffer = std::move(buffer);
    PublishHostOutput(soundBuffer.get());
    // Every block the new device takes carries this stream.
    ResetHeardTime(false);
    ApplyVolume();
    Fail("");
    return true;
}

int AudioRendererSDL::ApplyVolume() {
    PlayerMutexLock time(&timeMutex, 0);
    // Read under the lock that every application holds: whichever applies last applies the
    // value stored last.
    return soundBuffer ? soundBuffer->SetVolume(volume) : 0;
}

std::uint32_t AudioRendererSDL::HalfBytes(Buffers half) const {
    return half == FirstHalf ? format.halfBytes : format.bytesPerSecond - format.halfBytes;
}

} // namespace Kelbry::Player
