// The SDL 2.0 sound buffer's device: opening it, closing it, telling its loss and opening
// another in its place.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "../../../engine/SDLManager.h"
#include "BoundedCall.h"
#include "DeviceLockSDL20.h"
#include "SoundBufferSDL20.h"

namespace Kelbry::Player {
namespace {

// How long ReopenDevice waits for the new device's first block to be written: blocks last at most
// a quarter of a second, and a loaded machine may start SDL's audio thread late.
constexpr std::chrono::milliseconds FirstWriteWaitBound{500};
// How long ReopenDevice waits for SDL to close the lost device: a lost device's close is quick,
// unless its driver waits for a server that does not answer.
constexpr std::chrono::milliseconds LostCloseWaitBound{100};
// A device is on its way once it has taken this many blocks; until then a pause up to
// StartupStallBound is not a stall.
constexpr std::uint64_t StartupBlocks = 3;
constexpr std::chrono::milliseconds StartupStallBound{4000};

// The closes of every buffer's devices not yet returned, each with the time by which a driver
// that answers has closed it. A device opens only once they have: the disk driver's next device
// writes the same file as the one still closing, and a server that does not answer a close does
// not answer an open either. Never destroyed, since a close that does not return may outlive the
// process's static objects.
class PendingCloses {
public:
    using Clock = std::chrono::steady_clock;
    // The close's token for Remove.
    std::uint64_t Add(Clock::time_point due) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace(++lastToken, due);
        return lastToken;
    }
    void Remove(std::uint64_t token) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(token);
        done.notify_all();
    }
    bool Any() {
        std::lock_guard<std::mutex> lock(mutex);
        return !pending.empty();
    }
    // True once none is pending, waiting at most `bound`.
    bool WaitNone(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, bound, [&] { return pending.empty(); });
    }
    // True once none of those overdue now is pending, waiting at most `bound`.
    bool WaitNoneOverdue(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        const Clock::time_point now = Clock::now();
        std::vector<std::uint64_t> overdue;
        for (const auto& [token, due] : pending) {
            if (due <= now) {
                overdue.push_back(token);
            }
        }
        return done.wait_for(lock, bound, [&] {
            return std::none_of(overdue.begin(), overdue.end(),
                                [&](std::uint64_t token) { return pending.count(token) != 0; });
        });
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::uint64_t, Clock::time_point> pending; // guarded by mutex
    std::uint64_t lastToken = 0;                        // likewise
};

PendingCloses& Closes() {
    static PendingCloses* const closes = new PendingCloses;
    return *closes;
}

} // namespace

std::chrono::milliseconds SoundBufferSDL20::CloseWaitBound() {
    return std::chrono::milliseconds(200 + 2 * GetBlockDuration() / 1000);
}

std::chrono::milliseconds SoundBufferSDL20::StallBound() {
    return std::chrono::milliseconds(1000 + 2 * GetOutputLatency() / 1000);
}

void SoundBufferSDL20::DeviceCallback(void* userdata, Uint8* stream, int len) {
    auto* opened = static_cast<OpenedDevice*>(userdata);
    if (opened->current.load()) {
        SDL_Callback(opened->buffer, stream, len);
    } else if (stream != nullptr && len > 0) {
        std::memset(stream, opened->buffer->silence, static_cast<std::size_t>(len));
    }
}

SoundBufferSDL20::OpenedDevice* SoundBufferSDL20::OpenDevice(const std::string& name,
                                                             std::chrono::milliseconds bound,
                                                             std::string* why, bool playsAtOnce) {
    if (!opensAtPlay) {
        return OpenDeviceAfterCloses(name, bound, why, true, playsAtOnce);
    }
    // A driver that queues: a close under way takes the server's next request and two blocks
    // more, which a new stream need not wait for. A device that takes one stream at a time (an
    // ALSA hw device) refuses to open while one still closes, and is tried again once they have.
    const bool closing = Closes().Any();
    OpenedDevice* opened = OpenDeviceAfterCloses(name, bound, why, false, playsAtOnce);
    if (opened == nullptr && closing && !openAbandoned.load()) {
        opened = OpenDeviceAfterCloses(name, bound, why, true, playsAtOnce);
    }
    return opened;
}

SoundBufferSDL20::OpenedDevice*
SoundBufferSDL20::OpenDeviceAfterCloses(const std::string& name, std::chrono::milliseconds bound,
                                        std::string* why, bool everyClose, bool playsAtOnce) {
    if (openAbandoned.load()) {
        *why = "an earlier SDL_OpenAudioDevice has not returned: the driver does not answer";
        return nullptr;
    }
    if (!(everyClose ? Closes().WaitNone(bound) : Closes().WaitNoneOverdue(bound))) {
        *why = "an earlier SDL_CloseAudioDevice has not returned within " +
               std::to_string(bound.count()) + " ms: the driver does not answer";
        return nullptr;
    }
    // What the caller and the opening thread share: the one that comes second decides. The
    // thread finds `Abandoned` once the caller has given up, and then closes what it opened.
    enum Stage { Opening, Opened, Abandoned };
    struct Attempt {
        std::atomic<int> stage{Opening};
        SDL_AudioDeviceID id = 0; // written by the thread before it leaves Opening
        std::string failure;      // likewise
        std::string sdlError;     // likewise: SDL's message, which lives in the thread's slot
        bool playsAtOnce = false;
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->playsAtOnce = playsAtOnce;
    auto* opened = new OpenedDevice(this);
    SDL_AudioSpec spec = requested;
    spec.callback = &SoundBufferSDL20::DeviceCallback;
    spec.userdata = opened;
    // The device's hold: the buffer outlives the device's callbacks whoever closes it.
    holds.fetch_add(1);
    const bool returned = RunWithin(bound, [this, attempt, opened, spec, name]() mutable {
        // Each device counts as one of SDL's users, so that the subsystem stays up until SDL has
        // closed it, whoever else goes: quitting the subsystem would close it a second time.
        // Without the subsystem the open fails, and SDL's reason for that is kept.
        opened->countsAsUser =
            SDL_WasInit(SDL_INIT_AUDIO) != 0 && SDLManager::Get()->OnAudioDeviceCreate() == 0;
        // No allowed changes: SDL converts to the hardware's format itself, so the callback
        // always works in the ring's format and block size.
        attempt->id =
            SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &spec, nullptr, 0);
        if (attempt->id == 0) {
            attempt->sdlError = SDL_GetError();
            attempt->failure = OpenFailureText(name);
        }
        if (attempt->stage.exchange(Opened) == Abandoned) {
            opened->id = attempt->id;
            openAbandoned.store(false);
            CloseAndFree(opened);
        } else if (attempt->playsAtOnce && attempt->id != 0) {
            // SDL opens a device paused, and its audio thread hands the driver a block of silence
            // at each turn until it is unpaused: a server that asks for its whole buffer at once
            // queues that much silence ahead of the stream's first audio (450 ms under a 500 ms
            // buffer) when the caller, woken only now, comes second. Unpaused here, playing the
            // ring; the caller, sure to take it up now, does the rest.
            opened->current.store(true);
            lost.store(false);
            device.store(attempt->id);
            SDL_PauseAudioDevice(attempt->id, 0);
        }
        // SDL keeps a thread's error message until the thread tells it to let go.
        SDL_TLSCleanup();
    });
    if (!returned) {
        openAbandoned.store(true);
        int stage = Opening;
        if (attempt->stage.compare_exchange_strong(stage, Abandoned)) {
            const char* driver = SDL_GetCurrentAudioDriver();
            *why = "SDL_OpenAudioDevice(" +
                   (name.empty() ? std::string("default device") : "\"" + name + "\"") +
                   ") did not return within " + std::to_string(bound.count()) + " ms on the " +
                   (driver ? driver : "unknown") + " driver: its sound server does not answer";
            return nullptr;
        }
        // It returned just now.
        openAbandoned.store(false);
    }
    if (attempt->id == 0) {
        *why = attempt->failure;
        // A host that asks SDL itself why finds the message on its own thread, as before.
        SDL_SetError("%s", attempt->sdlError.c_str());
        CloseAndFree(opened);
        return nullptr;
    }
    opened->id = attempt->id;
    return opened;
}

void SoundBufferSDL20::TakeUp(OpenedDevice* opened, const std::string& name) {
    {
        DeviceLockSDL20 lock(opened->id);
        opened->current.store(true);
    }
    openedDevice = opened;
    openedName = name;
    openForPlayFailure.clear();
    watchedCallbacks = callbacks.load();
    startedAtCallbacks = watchedCallbacks;
    callbacksMovedAt = std::chrono::steady_clock::now();
    stalled = false;
    // Cleared before the device is published: its first callback must not see an old loss.
    lost.store(false);
    device.store(opened->id);
    // The callback runs from now on and plays silence while the buffer is stopped.
    SDL_PauseAudioDevice(opened->id, 0);
}

void SoundBufferSDL20::OpenForPlay() {
    if (!awaitingPlay.exchange(false)) {
        return;
    }
    std::string failure;
    if (OpenedDevice* opened = OpenDevice(deviceName, ReopenWaitBound, &failure, true)) {
        TakeUp(opened, deviceName);
        return;
    }
    // Lost before it ever played: the renderer's device watch tells the host and opens another.
    openForPlayFailure = failure;
    lost.store(true);
}

void SoundBufferSDL20::ParkDevice() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    OpenedDevice* closing = openedDevice;
    // A lost device is the device watch's to replace.
    if (!stopped.load() || closing == nullptr || lost.load()) {
        return;
    }
    openedDevice = nullptr;
    device.store(0);
    awaitingPlay.store(true);
    CloseDevice(closing, std::chrono::milliseconds(0));
}

void SoundBufferSDL20::CloseDevice(OpenedDevice* opened, std::chrono::milliseconds bound) {
    {
        // A callback under way finishes first; later ones play silence and leave the ring alone.
        DeviceLockSDL20 lock(opened->id);
        opened->current.store(false);
    }
    const std::uint64_t token = Closes().Add(std::chrono::steady_clock::now() + CloseWaitBound() +
                                             std::chrono::microseconds(GetBlockDuration()));
    RunWithin(bound, [opened, token] {
        CloseAndFree(opened);
        Closes().Remove(token);
        SDL_TLSCleanup();
    });
}

void SoundBufferSDL20::CloseAndFree(OpenedDevice* opened) {
    SoundBufferSDL20* buffer = opened->buffer;
    const bool countsAsUser = opened->countsAsUser;
    if (opened->id != 0) {
        SDL_CloseAudioDevice(opened->id);
    }
    delete opened;
    buffer->DropHold();
    // Last: the subsystem may quit here, once nothing of the buffer's is left open.
    if (countsAsUser) {
        SDLManager::Get()->OnAudioDeviceDestroy();
    }
}

void SoundBufferSDL20::DropHold() {
    if (holds.fetch_sub(1) == 1) {
        delete this;
    }
}

void SoundBufferSDL20::Retire() {
    // Its thread closes devices too: it ends first.
    parking.Stop();
    OpenedDevice* closing = nullptr;
    {
        std::lock_guard<std::mutex> guard(deviceMutex);
        closing = openedDevice;
        openedDevice = nullptr;
        device.store(0);
    }
    if (closing) {
        // A callback waiting for data holds the device lock: end its wait first.
        stopRequest.store(true);
        regions.Wake();
        CloseDevice(closing, CloseWaitBound());
    }
    DropHold();
}

std::string SoundBufferSDL20::OpenFailureText(const std::string& deviceName) {
    // SDL's own message says only "Audio subsystem is not initialized" here: the reason is the
    // one SDL gave when it refused to bring the subsystem up.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        const std::string init = SDLManager::Get()->AudioInitError();
        return "SDL's audio subsystem is not running" + (init.empty() ? "" : ": " + init);
    }
    const std::string name = deviceName.empty() ? "default device" : "\"" + deviceName + "\"";
    const char* driver = SDL_GetCurrentAudioDriver();
    return "SDL_OpenAudioDevice(" + name + ") failed on the " + (driver ? driver : "unknown") +
           " driver: " + SDL_GetError();
}

SoundBufferSDL20::~SoundBufferSDL20() {
    // Released buffers come here with no device left; one deleted by its owner closes its own,
    // and waits for the closes still going on alone, whose devices' callbacks reach it.
    parking.Stop();
    const int ownHolds = openedDevice != nullptr ? 2 : 1;
    while (holds.load() > ownHolds) {
        SDL_Delay(1);
    }
    std::lock_guard<std::mutex> guard(deviceMutex);
    if (OpenedDevice* closing = openedDevice) {
        openedDevice = nullptr;
        device.store(0);
        // Closing takes the device lock: end a callback's wait for data first.
        stopRequest.store(true);
        regions.Wake();
        SDL_CloseAudioDevice(closing->id);
        if (closing->countsAsUser) {
            SDLManager::Get()->OnAudioDeviceDestroy();
        }
        delete closing;
    }
}

bool SoundBufferSDL20::CallbackSeesLoss() {
    if (lost.load()) {
        return true;
    }
    // 0: the lost device is being replaced, and this call comes from the one being closed.
    const SDL_AudioDeviceID current = device.load();
    if (current == 0) {
        return true;
    }
    // Reads SDL's atomic state of the device without taking its lock.
    if (SDL_GetAudioDeviceStatus(current) == SDL_AUDIO_STOPPED) {
        lost.store(true);
        return true;
    }
    // A reopened device's first block: silence, which a device that fails at once loses instead
    // of audio.
    unsigned probes = probeBlocks.load();
    while (probes != 0) {
        if (probeBlocks.compare_exchange_weak(probes, probes - 1)) {
            return true;
        }
    }
    return false;
}

bool SoundBufferSDL20::DeviceLost() {
    if (lost.load()) {
        return true;
    }
    // SDL goes on calling back after a loss, so the callback normally sees it first; asked here
    // too for a driver that does not. Under deviceMutex, the device cannot close meanwhile.
    std::lock_guard<std::mutex> guard(deviceMutex);
    const SDL_AudioDeviceID current = device.load();
    if (current != 0 && SDL_GetAudioDeviceStatus(current) == SDL_AUDIO_STOPPED) {
        lost.store(true);
    } else if (current != 0 && Stalled()) {
        // SDL never reports this one: its audio thread waits for the driver for as long as the
        // server does not answer.
        stalled = true;
        lost.store(true);
    }
    return lost.load();
}

bool SoundBufferSDL20::Stalled() {
    const std::uint64_t seen = callbacks.load();
    const auto now = std::chrono::steady_clock::now();
    if (seen != watchedCallbacks) {
        watchedCallbacks = seen;
        callbacksMovedAt = now;
        return false;
    }
    // A device's first blocks may be far apart: a sink with a long latency of its own asks for
    // the second block once it has played that long (a null sink's two seconds).
    const bool started = seen >= startedAtCallbacks + StartupBlocks;
    return now - callbacksMovedAt > (started ? StallBound() : StartupStallBound);
}

std::string SoundBufferSDL20::LossReason() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string name = openedName.empty() ? "default device" : "\"" + openedName + "\"";
    if (!openForPlayFailure.empty()) {
        return openForPlayFailure;
    }
    if (stalled) {
        return "the " + std::string(driver ? driver : "unknown") + " driver's " + name +
               " took no block for " + std::to_string(StallBound().count()) +
               " ms: its sound server does not answer";
    }
    return "SDL reports the " + std::string(driver ? driver : "unknown") + " driver's " + name +
           " stopped: removed, or its server or output failed";
}

bool SoundBufferSDL20::ReopenDevice(std::string* why) {
    std::string failure;
    std::lock_guard<std::mutex> guard(deviceMutex);
    if (!lost.load()) {
        return true;
    }
    if (OpenedDevice* closing = openedDevice) {
        // The callback of a lost device does not wait for data. Its close may wait for a server
        // that does not answer, and goes on alone then, while another device is tried.
        openedDevice = nullptr;
        device.store(0);
        CloseDevice(closing, LostCloseWaitBound);
    }
    probeBlocks.store(1);
    // The device the buffer was made for, else the default.
    std::string name = deviceName;
    OpenedDevice* opened = OpenDevice(name, ReopenWaitBound, &failure);
    if (opened == nullptr && !name.empty() && !openAbandoned.load() && Closes().WaitNone({})) {
        std::string fallback;
        name.clear();
        opened = OpenDevice(name, ReopenWaitBound, &fallback);
        failure += "; " + fallback;
    }
    if (opened == nullptr) {
        if (why) {
            *why = failure;
        }
        return false;
    }
    TakeUp(opened, name);
    // A device that fails at its first write (a full disk) opens like any other. SDL writes each
    // block between two callbacks: two more callbacks without a loss mean one was written. The
    // wait is bounded for a driver that calls back late; then the next look tells.
    const std::uint64_t before = callbacks.load();
    const auto giveUp = std::chrono::steady_clock::now() + FirstWriteWaitBound;
    while (callbacks.load() < before + 2 &&
           SDL_GetAudioDeviceStatus(opened->id) != SDL_AUDIO_STOPPED &&
           std::chrono::steady_clock::now() < giveUp) {
        SDL_Delay(1);
    }
    if (SDL_GetAudioDeviceStatus(opened->id) == SDL_AUDIO_STOPPED) {
        lost.store(true);
        if (why) {
            const char* driver = SDL_GetCurrentAudioDriver();
            *why = "the " + std::string(driver ? driver : "unknown") +
                   " driver's device stopped at its first block";
        }
        return false;
    }
    return true;
}

std::string SoundBufferSDL20::CurrentDevice() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    return openedName;
}

} // namespace Kelbry::Player
