/*
 * Plays the part of the sound library in memory, so that a test can act as the device and see what
 * the renderer did. The factory at the end hands out the fake library, whose buffers take their
 * storage hooks from the one shared FakeSoundLibControl; a test therefore sets its hooks and
 * failure flags before the buffer is created. Nothing here consumes the ring: the cursor stays
 * where TakeBlock or SetCurrentPosition puts it. The log of calls and the last block each have a
 * mutex.
 */
#include "FakeSoundLib.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../../Player/Renderers/AudioRendererSDL/PlayerDevices.h"

namespace KelbryTest {

// One object for the whole process, made on first use. What a test sets here stays set for the
// next one.
FakeSoundLibControl& FakeSound() {
    static FakeSoundLibControl control;
    return control;
}

RingBytes::RingBytes(std::size_t size, RingStorage storage)
    : storage(storage), count(size),
      bytes(storage.take ? storage.take(size)
                         : static_cast<unsigned char*>(std::calloc(size != 0 ? size : 1, 1))) {
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
}

RingBytes::~RingBytes() {
    // `take` and `give` have to be set as a pair, or memory from one source would go back to
    // another.
    if (storage.give) {
        storage.give(bytes, count);
    } else {
        std::free(bytes);
    }
}

FakeSoundBuffer::FakeSoundBuffer(const SoundBufferDesc& desc)
    : ring(desc.bufferBytes, FakeSound().ringStorage), format(*desc.format) {}

FakeSoundBuffer::~FakeSoundBuffer() {
    if (onDestroy) {
        onDestroy();
    }
}

void FakeSoundBuffer::SetCurrentPosition(unsigned position) {
    Record({Call::SetCurrentPosition, position});
    // A position outside the ring is recorded but leaves the cursor alone.
    if (position < ring.size()) {
        cursor = position;
    }
}

int FakeSoundBuffer::SetVolume(int v) {
    if (onSetVolume) {
        onSetVolume(v);
    }
    volume = v;
    return 0;
}

int FakeSoundBuffer::Play(unsigned) {
    Record({Call::Play, 0});
    if (playResult == 0) {
        playing = true;
    }
    return playResult;
}

void FakeSoundBuffer::Stop() {
    Record({Call::Stop, 0});
    playing = false;
}

bool FakeSoundBuffer::IsPlaying() {
    ++playingQueries;
    // Losing the device does not clear `playing`, so a buffer that was playing reports so again
    // once it is reopened.
    return playing && !lost;
}

int FakeSoundBuffer::GetCurrentPosition(unsigned* position) {
    if (!position) {
        return 1;
    }
    *position = cursor;
    return 0;
}

int FakeSoundBuffer::Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) {
    // The sum is made in 64 bits so that it cannot wrap. A range may not cross the end of the
    // ring: with 1000 bytes, 200 from offset 900 are refused.
    if (!data || !lockedLength || std::uint64_t(offset) + length > ring.size()) {
        return 1;
    }
    if (recordLocks) {
        locks.push_back({offset, length});
    }
    *data = ring.data() + offset;
    *lockedLength = length;
    return 0;
}

int FakeSoundBuffer::Unlock(void* data, unsigned length) {
    if (recordLocks) {
        unlocks.push_back({unsigned(static_cast<unsigned char*>(data) - ring.data()), length});
    }
    return 0;
}

void FakeSoundBuffer::ResetBuffer() {
    Record({Call::ResetBuffer, 0});
    ++resets;
}

bool FakeSoundBuffer::GetLastBlock(SoundBlockTiming* block) {
    std::lock_guard<std::mutex> lock(blockMutex);
    if (!block || lastBlock.blocks == 0) {
        return false;
    }
    *block = lastBlock;
    return true;
}

void FakeSoundBuffer::SetCrossingEvent(PlayerEvent* event, unsigned boundary) {
    // Only kept; TakeBlock does not signal it.
    crossingEvent = event;
    crossingBoundary = boundary;
}

void FakeSoundBuffer::TakeBlock(unsigned newCursor, std::int64_t ago, std::int64_t lateBy,
                                std::int64_t recentLateness) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::lock_guard<std::mutex> lock(blockMutex);
    cursor = newCursor;
    // `ago` sets the block's time back from now, in microseconds: 5000 means 5 ms earlier.
    lastBlock = {lastBlock.blocks + 1, newCursor, now.count() - ago, lateBy, recentLateness};
}

bool FakeSoundBuffer::ReopenDevice(std::string* why) {
    if (!lost) {
        return true;
    }
    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        attempt = int(reopenAttempts.size());
        reopenAttempts.push_back(std::chrono::steady_clock::now());
    }
    // Called after the mutex is released, so the hook may itself call ReopenAttempts. Attempts
    // count from 0.
    switch (onReopen ? onReopen(attempt) : Reopen::Opens) {
    case Reopen::Fails:
        if (why) {
            *why = "the fake device did not open";
        }
        return false;
    case Reopen::Opens:
        lost = false;
        return true;
    case Reopen::DiesAtOnce:
        // Reports success but leaves `lost` set, so the next call is a new attempt.
        return true;
    }
    return false;
}

std::vector<std::chrono::steady_clock::time_point> FakeSoundBuffer::ReopenAttempts() {
    std::lock_guard<std::mutex> lock(callsMutex);
    return reopenAttempts;
}

bool FakeSoundBuffer::CanLock(unsigned, unsigned) {
    return lockable;
}

std::vector<FakeSoundBuffer::Call> FakeSoundBuffer::TakeCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    std::vector<Call> taken;
    taken.swap(calls);
    return taken;
}

void FakeSoundBuffer::Record(Call call) {
    // The hook runs before the call is logged and without the mutex, so it may call TakeCalls,
    // which will not yet include this call.
    if (onCall) {
        onCall(call);
    }
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(call);
}

std::ostream& operator<<(std::ostream& out, const FakeSoundBuffer::Call& call) {
    // Indexed by `kind`, so the order must match the enum's.
    static const char* const names[] = {"Play", "Stop", "ResetBuffer", "SetCurrentPosition"};
    out << names[call.kind];
    if (call.kind == FakeSoundBuffer::Call::SetCurrentPosition) {
        out << "(" << call.position << ")";
    }
    return out;
}

namespace {

class FakeSoundLib final : public RefCounted<ISoundLib> {
public:
    int SetCooperativeLevel(void*, unsigned) override { return 0; }
    boost::intrusive_ptr<ISoundBuffer> CreateSoundBuffer(const SoundBufferDesc* desc) override {
        FakeSoundLibControl& control = FakeSound();
        if (control.onCreateBuffer) {
            control.onCreateBuffer();
        }
        control.lastDesc = *desc;
        // Copied on its own because the description holds only a pointer to it. Both are kept even
        // when creation then fails.
        control.lastFormat = *desc->format;
        if (control.failCreateBuffer) {
            return nullptr;
        }
        ++control.buffersCreated;
        control.lastBuffer = new FakeSoundBuffer(*desc);
        return control.lastBuffer;
    }
};

} // namespace
} // namespace KelbryTest

// Replaces the plug-in's factory when the test links the static plug-in library.
boost::intrusive_ptr<Kelbry::Player::ISoundLib> Kelbry::Player::CreateSoundLib() {
    if (KelbryTest::FakeSound().failCreateLib) {
        return nullptr;
    }
    return new KelbryTest::FakeSoundLib();
}
