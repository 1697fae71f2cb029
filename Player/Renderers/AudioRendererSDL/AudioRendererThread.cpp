// The playback thread and the transport: start, pause, resume and stop.
#include <memory>
#include <system_error>

#include "../../../engine/Exception.h"
#include "../../../interfaces/IAudioRenderEventListener.h"
#include "../../../interfaces/IAudioSkipListener.h"
#include "../../../interfaces/ISoundBufferTiming.h"
#include "AudioRendererSDL.h"
#include "DeferredRelease.h"
#include "SampleTime.h"

namespace Kelbry::Player {
namespace {

constexpr unsigned CreatePaused = 1;
constexpr int PlaybackPriority = 4;
// In engine time-out units: twice the refill period, see PlayerTimeout.h.
constexpr unsigned WaitUnits = 8;
// While the end of the data is on its way to the output: one unit, 25 ms.
constexpr unsigned DrainWaitUnits = 1;
constexpr unsigned RefillPeriodMs = 100;
constexpr unsigned TimerPeriodicSetEvent = 9;
constexpr unsigned PlayLooping = 1;

// Marks `thread` as inside the listener for the life of the object, exceptions included.
class ListenerCallMark {
public:
    ListenerCallMark(std::atomic<PlayerThread*>& mark, PlayerThread* thread)
        : mark(mark), thread(thread) {
        mark = thread;
    }
    ~ListenerCallMark() {
        // A newer thread may have marked itself meanwhile: clear only this thread's mark.
        PlayerThread* expected = thread;
        mark.compare_exchange_strong(expected, nullptr);
    }
    ListenerCallMark(const ListenerCallMark&) = delete;
    ListenerCallMark& operator=(const ListenerCallMark&) = delete;

private:
    std::atomic<PlayerThread*>& mark;
    PlayerThread* const thread;
};

void SetWakeEvent(unsigned long, unsigned, unsigned* user, unsigned*, unsigned*) {
    PlayerSetEvent(reinterpret_cast<PlayerEvent*>(user));
}

// Sets `event` once, `microseconds` from now (rounded up to the millisecond), on a timer thread
// of its own; null when that thread cannot start, leaving the periodic wake-up to do it.
std::unique_ptr<SmartTimer> WakeAfter(std::int64_t microseconds, PlayerEvent* event) {
    const auto ms = unsigned((microseconds + 999) / 1000);
    try {
        return std::make_unique<SmartTimer>(ms, &SetWakeEvent, reinterpret_cast<unsigned*>(event),
                                            0u);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

} // namespace

bool AudioRendererSDL::Start() {
    // From inside ReadAudio a fill holds a half of the ring; a prefill there would wait on it.
    if (InsideProviderCall()) {
        return true;
    }
    DeferredRelease scope(this);
    PlayerMutexLock lock(&threadMutex, 0);
    if (destroying) {
        return true;
    }
    if (playThread &&
        (PlayerWaitForSingleObject(playThread, 0) != 0 || playThread->stop_requested())) {
        // The thread ended on an error, or is ending: start afresh rather than play a ring
        // nobody refills.
        StopThread(true);
    }
    if (playThread) {
        ControlThreadAudio(Resume);
    } else {
        StartThread();
    }
    return true;
}

void AudioRendererSDL::Stop() {
    if (InsideProviderCall()) {
        // The fill holds dataMutex and may not wait for threadMutex; stopping the buffer is all
        // a pause needs, since the thread never fills a stopped buffer.
        PlayerMutexLock data(&dataMutex, 0);
        ++providerStops;
        if (soundBuffer && soundBuffer->IsPlaying()) {
            HoldHeardTime();
            soundBuffer->Stop();
        }
        return;
    }
    PlayerMutexLock lock(&threadMutex, 0);
    if (playThread) {
        ControlThreadAudio(Pause);
    }
}

bool AudioRendererSDL::IsPlaying() {
    // The buffer is replaced only with both data locks held; the time lock is the one a refill
    // pass holds only briefly, so the answer never waits for the provider.
    PlayerMutexLock time(&timeMutex, 0);
    return soundBuffer && soundBuffer->IsPlaying();
}

bool AudioRendererSDL::HasThread() {
    PlayerMutexLock lock(&threadMutex, 0);
    return playThread != nullptr;
}

std::size_t AudioRendererSDL::RetiredThreadCount() {
    PlayerMutexLock lock(&threadMutex, 0);
    return retiredThreads.size();
}

void AudioRendererSDL::Prefill() {
    // Stopped even when it reports not playing: a device lost a moment ago may still be inside a
    // block it began before the loss was seen, reading the ring the fill is about to rewrite, and
    // Stop waits for that block.
    soundBuffer->Stop();
    leftoverOffset = 0;
    leftoverBytes = 0;
    soundBuffer->ResetBuffer();
    // Rewound before the fill stamps the half: a clock read in between would otherwise take the
    // old cursor for a place in the new data, and a fill that throws would leave the next start
    // to play on from there, past the new data's first bytes.
    soundBuffer->SetCurrentPosition(0);
    FillSoundBuffer(FirstHalf);
    // The blocks the stopped device takes from now on are the fresh data's.
    PlayerMutexLock time(&timeMutex, 0);
    ResetHeardTime(false);
}

bool AudioRendererSDL::StartThread() {
    PlayerMutexLock lock(&threadMutex, 0);
    if (!soundBuffer || !wakeEvent || wakeTimer || playThread) {
        return false;
    }
    playThread = PlayerCreateThread(0, AudioPlayProc, this, CreatePaused, &playThreadId);
    if (!playThread) {
        return false;
    }
    PlayerSetThreadPriority(playThread, PlaybackPriority);
    if (auto* timing = dynamic_cast<ISoundBufferTiming*>(soundBuffer.get())) {
        // The device wakes the thread as soon as it leaves a half, for a refill at once; the
        // timer's ticks stay as the wake-up of last resort.
        timing->SetCrossingEvent(wakeEvent, format.halfBytes);
    }
    try {
        {
            PlayerMutexLock data(&dataMutex, 0);
            // A stream that played before (the last thread ended on an error, or a start was
            // aborted) goes on from its cursor with what the ring holds.
            if (lastFilledHalf == NoHalf) {
                Prefill();
            }
        }
        if (PlayerResumeThread(playThread) == -1 || ApplyVolume() != 0) {
            return AbortStart();
        }
        {
            PlayerMutexLock data(&dataMutex, 0);
            if (soundBuffer->Play(PlayLooping) != 0) {
                return AbortStart();
            }
        }
        wakeTimer = new SmartTimer(RefillPeriodMs, wakeEvent, nullptr, TimerPeriodicSetEvent);
    } catch (...) {
        AbortStart();
        throw;
    }
    return true;
}

bool AudioRendererSDL::AbortStart() {
    {
        PlayerMutexLock data(&dataMutex, 0);
        if (soundBuffer->IsPlaying()) {
            soundBuffer->Stop();
        }
    }
    delete wakeTimer;
    wakeTimer = nullptr;
    playThread->request_stop();
    PlayerResumeThread(playThread);
    PlayerSetEvent(wakeEvent);
    PlayerWaitForSingleObject(playThread, WaitUnits);
    PlayerCloseHandle(playThread);
    return false;
}

bool AudioRendererSDL::ControlThreadAudio(ThreadActions action) {
    if (action != Pause && action != Resume) {
        return false;
    }
    PlayerMutexLock data(&dataMutex, 0);
    if (!playThread || !soundBuffer) {
        return false;
    }
    if (action == Resume) {
        if (lastFilledHalf == NoHalf) {
            Prefill();
        }
        PlayerResumeThread(playThread);
        soundBuffer->Play(PlayLooping);
        return true;
    }
    // The buffer stops under dataMutex, so a refill pass that restarts playback after a seek
    // can never undo this pause. Stopped even when it reports not playing: while its device is
    // lost it plays nothing, yet it would resume on the device that replaces it.
    HoldHeardTime();
    soundBuffer->Stop();
    // While the device is lost the thread keeps running, paused or not, to open another.
    if (PlayerGetCurrentThreadId() != playThreadId && deviceState == DeviceState::Open) {
        PlayerSuspendThread(playThread);
    }
    return true;
}

bool AudioRendererSDL::PauseThread(bool pause) {
    PlayerMutexLock lock(&threadMutex, 0);
    ControlThreadAudio(pause ? Pause : Resume);
    return true;
}

bool AudioRendererSDL::PauseInternal(bool pause) {
    ControlThreadAudio(pause ? Pause : Resume);
    return true;
}

bool AudioRendererSDL::StopThread(bool wait) {
    PlayerMutexLock lock(&threadMutex, 0);
    JoinRetiredThreads(false);
    if (!playThread) {
        return true;
    }
    delete wakeTimer;
    wakeTimer = nullptr;
    // The thread's own request: a thread started later has one of its own, so this one can never
    // be talked back into running.
    playThread->request_stop();
    {
        PlayerMutexLock data(&dataMutex, 0);
        if (soundBuffer && soundBuffer->IsPlaying()) {
            // Stop first: a callback waiting for data then returns, and the reset that follows
            // cannot strand it waiting for ranges nobody will write.
            soundBuffer->Stop();
            soundBuffer->ResetBuffer();
            soundBuffer->SetCurrentPosition(0);
        }
    }
    PlayerResumeThread(playThread);
    PlayerSetEvent(wakeEvent);
    // Read after the stop request, as the thread reads the request after marking itself: either
    // it skips the listener or it is seen inside it. Inside, the listener may be waiting for
    // threadMutex, held here, so waiting for the thread would deadlock.
    const bool insideListener = listenerThread == playThread.get();
    if (wait && PlayerGetCurrentThreadId() != playThreadId && !insideListener) {
        PlayerWaitForSingleObject(playThread, WaitUnits);
        PlayerCloseHandle(playThread);
    } else {
        // Called on the playback thread itself (from the listener), or while it is inside the
        // listener: it leaves its loop as soon as the callback returns, touching nothing, and is
        // closed once it has ended.
        retiredThreads.push_back(std::move(playThread));
        playThread.reset();
    }
    return true;
}

void AudioRendererSDL::JoinRetiredThreads(bool wait) {
    const boost::thread::id self = PlayerGetCurrentThreadId();
    for (auto it = retiredThreads.begin(); it != retiredThreads.end();) {
        // Only a retired thread that has ended is closed on the way: one still inside the
        // listener may call back in and need threadMutex, which the caller holds.
        if ((*it)->Id() == self || (!wait && PlayerWaitForSingleObject(*it, 0) == 0)) {
            ++it;
            continue;
        }
        PlayerCloseHandle(*it);
        it = retiredThreads.erase(it);
    }
}

bool AudioRendererSDL::RefillPass() {
    // A stopped buffer plays nothing out, so a fill could wait in Lock for ever; the next Start
    // prefills instead.
    if (!soundBuffer->IsPlaying()) {
        return false;
    }
    if (lastFilledHalf == NoHalf) {
        // A seek while playing: restart from the new data at the ring's start, unless the
        // provider stopped playback meanwhile.
        const std::uint64_t stops = providerStops;
        Prefill();
        if (stops == providerStops) {
            soundBuffer->Play(PlayLooping);
        }
        return false;
    }
    // The halves are filled in turn, each once the device has played it out. Asking the buffer,
    // rather than inferring it from where the cursor stands, keeps this right when the device
    // consumes faster than real time and the cursor runs through a whole half between two
    // passes.
    const Buffers half = lastFilledHalf == FirstHalf ? SecondHalf : FirstHalf;
    if (!soundBuffer->CanLock(half == FirstHalf ? 0 : format.halfBytes, HalfBytes(half))) {
        return false;
    }
    const std::uint64_t generation = resetGeneration;
    const bool filled = FillSoundBuffer(half);
    if (generation != resetGeneration) {
        return false;
    }
    if (filled) {
        drainState = DrainState::Playing;
        return false;
    }
    if (drainState == DrainState::Playing) {
        drainState = DrainState::RanOut;
    }
    std::int64_t endTime = 0;
    if (dataProvider && !TruncateToTime(decodedDuration, &endTime)) {
        return false;
    }
    return doneListener && GetCurPlayTime(true) >= endTime;
}

void AudioRendererSDL::StopPlaybackForFailure(PlayerThread* thread) {
    PlayerMutexLock data(&dataMutex, 0);
    // A thread already told to stop may share the renderer with a newer stream: leave it alone.
    const bool alreadyStopping = thread->stop_requested();
    // Marked as ending first, before it has ended: a Start from now on replaces it rather than
    // resuming a thread that will never refill again.
    thread->request_stop();
    if (!alreadyStopping && soundBuffer && soundBuffer->IsPlaying()) {
        soundBuffer->Stop();
    }
}

unsigned AudioRendererSDL::AudioPlayProc(PlayerThread* thread) {
    auto* self = static_cast<AudioRendererSDL*>(thread->userData);
    // A last reference dropped from the provider or the listener on this thread: the renderer
    // lives until the thread leaves, and is destroyed here, with no renderer lock held.
    DeferredRelease scope(self);
    // Declared after `scope`: it goes, and its thread with it, before the renderer may.
    std::unique_ptr<SmartTimer> endWake;
    try {
        unsigned waitUnits = WaitUnits;
        for (;;) {
            thread->block_while_paused();
            const unsigned woken = PlayerWaitForSingleObject(self->wakeEvent, waitUnits);
            thread->block_while_paused();
            Notices notices;
            std::int64_t checkAgainUs = 0;
            {
                PlayerMutexLock data(&self->dataMutex, 0);
                if (thread->stop_requested() || !self->soundBuffer) {
                    return 0;
                }
                notices.listener = self->doneListener;
                if (!thread->is_paused()) {
                    self->WatchDevice(&notices);
                    notices.renderDone = woken != 0 && self->RefillPass();
                    notices.skipped.swap(self->skipNotices);
                    notices.drained = self->DrainPass(&checkAgainUs);
                }
                waitUnits = self->drainNear ? DrainWaitUnits : WaitUnits;
            }
            endWake.reset();
            if (checkAgainUs > 0 && checkAgainUs < std::int64_t(RefillPeriodMs) * 1000) {
                endWake = WakeAfter(checkAgainUs, self->wakeEvent);
            }
            if (scope.Released()) {
                return 0;
            }
            // Told with no renderer lock held: the listener may start, stop or re-initialise.
            if (notices.listener && notices.Any()) {
                ListenerCallMark mark(self->listenerThread, thread);
                Deliver(thread, notices, scope);
            }
            // After a stop the renderer may already belong to another thread: touch nothing.
            if (thread->stop_requested() || scope.Released()) {
                return 0;
            }
        }
    } catch (const Exception&) {
        self->StopPlaybackForFailure(thread);
        return 0;
    } catch (...) {
        self->StopPlaybackForFailure(thread);
        throw;
    }
}

void AudioRendererSDL::Deliver(PlayerThread* thread, const Notices& notices,
                               const DeferredRelease& scope) {
    const auto mayTell = [&] { return !thread->stop_requested() && !scope.Released(); };
    auto* events = dynamic_cast<IAudioRenderEventListener*>(notices.listener);
    if (events && notices.device != Notices::Device::None && mayTell()) {
        if (notices.device == Notices::Device::Lost) {
            events->OnDeviceLost(notices.deviceText);
        } else {
            events->OnDeviceRecovered(notices.deviceText);
        }
    }
    auto* skips = dynamic_cast<IAudioSkipListener*>(notices.listener);
    for (const std::string& reason : notices.skipped) {
        if (skips && mayTell()) {
            skips->OnChunksSkipped(reason);
        }
    }
    if (events && notices.drained && mayTell()) {
        events->OnDrained();
    }
    if (notices.renderDone && mayTell()) {
        notices.listener->OnRenderDone();
    }
}

} // namespace Kelbry::Player
