// A sound library without a device: buffers whose cursor, playing state and region calls the
// test controls and records. Linked in place of the plug-in's own CreateSoundLib.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../../engine/RefCounted.h"
#include "../../interfaces/ISoundBufferDevice.h"
#include "../../interfaces/ISoundBufferTiming.h"
#include "../../interfaces/ISoundLib.h"

namespace KelbryTest {

using namespace Kelbry;
using namespace Kelbry::Player;

// Where a ring's bytes come from: by default calloc, which takes large blocks from the system
// zeroed and untouched, so a ring of several megabytes costs only the pages a test writes. A
// harness that makes thousands of rings may supply storage it reuses (not zeroed).
struct RingStorage {
    unsigned char* (*take)(std::size_t size) = nullptr;
    void (*give)(unsigned char* bytes, std::size_t size) = nullptr;
};

class RingBytes {
public:
    RingBytes(std::size_t size, RingStorage storage);
    ~RingBytes();
    RingBytes(const RingBytes&) = delete;
    RingBytes& operator=(const RingBytes&) = delete;

    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    unsigned char& operator[](std::size_t i) { return bytes[i]; }
    unsigned char operator[](std::size_t i) const { return bytes[i]; }

private:
    const RingStorage storage;
    const std::size_t count;
    unsigned char* const bytes;
};

class FakeSoundBuffer final : public RefCounted<ISoundBuffer>,
                              public ISoundBufferTiming,
                              public ISoundBufferDevice {

public:
    struct Range {
        unsigned offset;
        unsigned length;
    };
    // A call that changes the transport or the regions, as recorded in order.
    struct Call {
        enum Kind { Play, Stop, ResetBuffer, SetCurrentPosition } kind;
        unsigned position; // SetCurrentPosition's argument, else 0

        bool operator==(const Call& other) const {
            return kind == other.kind && position == other.position;
        }
    };

    FakeSoundBuffer(const SoundBufferDesc& desc);
    ~FakeSoundBuffer() override;

    void SetCurrentPosition(unsigned position) override;
    int SetVolume(int volume) override;
    int Play(unsigned flags) override;
    void Stop() override;
    bool IsPlaying() override;
    int GetCurrentPosition(unsigned* position) override;
    int Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) override;
    int Unlock(void* data, unsigned length) override;
    void ResetBuffer() override;
    bool CanLock(unsigned offset, unsigned length) override;

    unsigned GetBlockFrames() override { return blockFrames; }
    std::int64_t GetBlockDuration() override { return blockDuration; }
    std::int64_t GetOutputLatency() override { return latency; }
    bool GetLastBlock(SoundBlockTiming* block) override;
    void SetCrossingEvent(PlayerEvent* event, unsigned boundary) override;

    bool DeviceLost() override { return lost; }
    std::string LossReason() override { return "the fake device went away"; }
    bool ReopenDevice(std::string* why) override;
    std::string CurrentDevice() override { return ""; }

    // The Play, Stop, ResetBuffer and SetCurrentPosition calls since the last TakeCalls, in
    // order; clears the record. Safe while the renderer's playback thread runs.
    std::vector<Call> TakeCalls();

    RingBytes ring; // zeroed at creation unless the control's ringStorage says otherwise
    SoundFormatDesc format;
    std::vector<Range> locks;   // every Lock, in order
    std::vector<Range> unlocks; // every Unlock, in order
    bool recordLocks = true;    // off, Lock and Unlock keep no record (the benchmarks)
    // Atomic: a harness may move the cursor, like a device, while the playback thread runs.
    std::atomic<unsigned> cursor{0};
    std::atomic<bool> playing{false};
    int volume = -1000;
    int playResult = 0;
    int resets = 0;
    std::atomic<bool> lockable{true}; // what CanLock answers
    // IsPlaying calls so far: a refill pass begins with one, so a harness that woke the playback
    // thread sees here when the pass has begun.
    std::atomic<unsigned long> playingQueries{0};
    // Run on the calling thread: at the start of SetVolume with its argument, before each
    // recorded call takes effect, and in the destructor (the device's close).
    std::function<void(int volume)> onSetVolume;
    std::function<void(const Call& call)> onCall;
    std::function<void()> onDestroy;

    // The device's timing as the test sets it; no block before the first TakeBlock.
    unsigned blockFrames = 1024;
    std::int64_t blockDuration = 23219;
    std::int64_t latency = 2 * 23219;
    PlayerEvent* crossingEvent = nullptr;
    unsigned crossingBoundary = 0;
    // As the device's callback: a block that leaves the cursor at `cursor`, taken `ago`
    // microseconds before now (negative: not yet, so no time has passed since), `lateBy`
    // microseconds after its moment on the device's schedule, the recent blocks up to
    // `recentLateness` late. May be called from a thread of the test's own while the renderer
    // reads the record.
    void TakeBlock(unsigned cursor, std::int64_t ago, std::int64_t lateBy = 0,
                   std::int64_t recentLateness = 0);

    // The device going away, as the test makes it: while `lost` is set nothing plays (IsPlaying
    // is false). Each ReopenDevice of a lost device is an attempt, numbered from 0, whose outcome
    // `onReopen` chooses (on the renderer's playback thread; set it before Initialize); without
    // it every attempt opens a device that lasts.
    enum class Reopen { Fails, Opens, DiesAtOnce };
    std::atomic<bool> lost{false};
    std::function<Reopen(int attempt)> onReopen;
    // When each attempt so far came, in order.
    std::vector<std::chrono::steady_clock::time_point> ReopenAttempts();

private:
    void Record(Call call);

    std::mutex callsMutex;
    std::vector<Call> calls;                                           // guarded by callsMutex
    std::vector<std::chrono::steady_clock::time_point> reopenAttempts; // guarded by callsMutex
    std::mutex blockMutex;
    SoundBlockTiming lastBlock{}; // guarded by blockMutex
};

std::ostream& operator<<(std::ostream& out, const FakeSoundBuffer::Call& call);

// What the fake library does and saw; reset by each test.
struct FakeSoundLibControl {
    bool failCreateLib = false;           // CreateSoundLib returns null
    bool failCreateBuffer = false;        // CreateSoundBuffer returns null
    std::function<void()> onCreateBuffer; // run first in CreateSoundBuffer (the device's open)
    int buffersCreated = 0;
    SoundBufferDesc lastDesc{};
    SoundFormatDesc lastFormat{};
    boost::intrusive_ptr<FakeSoundBuffer> lastBuffer;
    RingStorage ringStorage; // of the buffers created from now on
};

FakeSoundLibControl& FakeSound();

} // namespace KelbryTest
