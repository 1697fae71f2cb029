// The main renderer fuzzer: the scripted host against the renderer on the in-process fake sound
// library. A time step moves the fake ring's cursor as a device would and, when the cursor
// leaves a half, sets the event the renderer gave the device for it, so the playback thread
// refills at once: an input costs no device and no timer period, and thousands run a second.
#include <chrono>
#include <thread>

#include <SDL_hints.h>

#include "../../engine/PlayerEvent.h"
#include "../../engine/SDLManager.h"
#include "../renderer/FakeSoundLib.h"
#include "HostScript.h"
#include "PooledBytes.h"

using namespace KelbryTest;

namespace {

// Past this a woken thread that has not begun its pass is paused or gone: go on without it.
constexpr auto PassStartBound = std::chrono::microseconds(300);

void UsePooledRings() {
    FakeSound().ringStorage = {&KelbryFuzz::TakeBytes, &KelbryFuzz::GiveBytes};
}

class FakeDeviceTime final : public KelbryFuzz::DeviceTime {
public:
    // Bits 0-5: how many 32ths of the ring play; bit 6: the device has not yet played out what
    // the renderer would refill (CanLock answers false); bit 7: no play, a tick of the refill
    // timer (which sets the same event).
    void Play(std::uint8_t amount) override {
        // Held for Settle: a listener may replace the stream as soon as the gate is open again.
        ring = FakeSound().lastBuffer;
        woke = false;
        if (!ring || ring->ring.empty()) {
            return;
        }
        ring->lockable = (amount & 0x40) == 0;
        // Counted before the wake: the pass may begin before Settle looks.
        queriesBefore = ring->playingQueries;
        // The renderer sets and clears the event with the gate held or from this thread.
        Kelbry::Player::PlayerEvent* const event = ring->crossingEvent;
        if (amount & 0x80) {
            woke = event != nullptr;
            Kelbry::Player::PlayerSetEvent(event);
            return;
        }
        if (!ring->playing) {
            return;
        }
        const unsigned size = unsigned(ring->ring.size());
        const unsigned frameBytes = ring->format.blockAlign != 0 ? ring->format.blockAlign : 1;
        const unsigned step = (size / 32 / frameBytes) * frameBytes * ((amount & 0x3F) + 1);
        const unsigned from = ring->cursor;
        const unsigned to = unsigned((std::uint64_t(from) + step) % size);
        ring->cursor = to;
        const unsigned boundary = ring->crossingBoundary;
        // Past the end of the half it was in: the ring's end or the boundary.
        const bool crossed = std::uint64_t(from) + step >= (from < boundary ? boundary : size);
        if (crossed && event != nullptr) {
            woke = true;
            Kelbry::Player::PlayerSetEventFromCallback(event);
        }
    }

    void Settle() override {
        const boost::intrusive_ptr<FakeSoundBuffer> held = std::move(ring);
        // A stopped ring is never refilled, and a paused thread makes no pass to wait for.
        if (!woke || !held->playing) {
            return;
        }
        // Until the pass has begun under the renderer's data lock: whatever the script does next
        // then comes after it or waits for it.
        const auto bound = std::chrono::steady_clock::now() + PassStartBound;
        while (held->playingQueries == queriesBefore && std::chrono::steady_clock::now() < bound) {
            std::this_thread::yield();
        }
    }

    void EndInput() override {
        // The fake keeps the last ring and its record of calls: the next input starts clean, and
        // every allocation of this one has been freed.
        FakeSound() = FakeSoundLibControl();
        UsePooledRings();
    }

private:
    boost::intrusive_ptr<FakeSoundBuffer> ring; // from Play to Settle
    bool woke = false;
    unsigned long queriesBefore = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The renderer brings SDL's audio up for each device; no SDL device is opened here, and the
    // dummy driver costs nothing to start. SDL's audio stays up between inputs: this
    // announcement is never withdrawn.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    Kelbry::Player::SDLManager::Get()->OnAudioDeviceCreate();
    KelbryFuzz::PrepareBytes();
    UsePooledRings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeDeviceTime time;
    KelbryFuzz::RunScript(data, size, time);
    return 0;
}
