// A provider that serves a known byte stream in any format and chunk schedule, a listener that
// records its calls, and a check that a capture holds the stream exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../../engine/DataAudio.h"
#include "../../engine/IAudioDataProvider.h"
#include "../../engine/IAudioRenderDoneListner.h"
#include "../../interfaces/IAudioSkipListener.h"

namespace KelbryTest {

struct Format {
    std::uint32_t rate;
    std::int32_t index; // 0 u8, 1 s16, 2 s32, 3 f32
    std::uint8_t channels;

    std::int32_t Bits() const { return index == 0 ? 8 : index == 1 ? 16 : 32; }
    unsigned FrameBytes() const { return channels * unsigned(Bits()) / 8; }
    unsigned char Silence() const { return index == 0 ? 0x80 : 0x00; }
    std::string Name() const;
};

// Byte `i` of every test stream. Never a silence byte (0 or 0x80), so the stream can be found in
// a capture and told apart from whatever silence surrounds it, and it changes with every byte.
// Each 512-byte block adds a mark of its own, a hash of its number: without it the bytes repeat
// every 21504 (122 ms of 16-bit stereo at 44.1 kHz), and a capture that resumes further than that
// after a known byte matches an earlier place of the stream as well. With it no 4096 bytes of the
// first 16 MiB occur twice. The mark counts in steps of 3, which 31 + 1 never cancels modulo 126.
inline unsigned char StreamByte(std::uint64_t i) {
    const std::uint64_t block = i >> 9;
    std::uint32_t mark = static_cast<std::uint32_t>(block);
    mark ^= mark >> 16;
    mark *= 0x85ebca6bu;
    mark ^= mark >> 13;
    mark *= 0xc2b2ae35u;
    mark ^= mark >> 16;
    return static_cast<unsigned char>(1 + (i * 31 + block + 3 * (mark % 42)) % 126);
}

// Serves `totalFrames` frames of the stream in chunks whose frame counts cycle through
// `chunkFrames`. `gaps` maps a frame position to a number of ReadAudio calls that return null
// when the stream reaches it. Thread-safe.
class StreamProvider : public Kelbry::Player::IAudioDataProvider {
public:
    StreamProvider(Format format, std::uint64_t totalFrames, std::vector<unsigned> chunkFrames);

    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override;

    void AddGap(std::uint64_t atFrame, int nullReads);
    // Runs before each ReadAudio with the call's number (from 0); may throw or call the renderer.
    void SetHook(std::function<void(int call)> hook);
    // Starts the stream again at `frame`, as a decoder seek would.
    void SeekTo(std::uint64_t frame);
    // While held, ReadAudio has nothing; a host holds its decoder this way across a seek so that
    // no chunk from either side of it lands on the other.
    void Hold(bool held);

    std::uint64_t FramesServed() const;
    int Calls() const { return calls.load(); }
    const Format format;

private:
    mutable std::mutex mutex;
    const std::uint64_t totalFrames;
    const std::vector<unsigned> chunkFrames;
    std::uint64_t nextFrame = 0;
    std::size_t nextChunk = 0;
    bool held = false;
    std::vector<std::pair<std::uint64_t, int>> gaps;
    std::function<void(int)> hook;
    std::atomic<int> calls{0};
};

// Records OnRenderDone, the event listener's notices and those of skipped chunks. Thread-safe.
class RecordingListener : public Kelbry::Player::IAudioSkipListener {
public:
    void OnRenderDone() override;
    void SetHook(std::function<void(int call)> hook);
    int Calls() const;
    // Waits until at least `count` calls came; false when `timeout` passed first.
    bool WaitForCalls(int count, std::chrono::milliseconds timeout);

    struct Events {
        int lost = 0;
        int recovered = 0;
        int drained = 0;
        int skipped = 0; // runs of chunks skipped for their format
        std::string lossReason;
        std::string skipReason; // the last run's
        std::string recoveredDevice;
        // The device notices in the order they came: 'L' for a loss, 'R' for a recovery.
        std::string deviceOrder;
        // When the last loss and the last drained notice came.
        std::chrono::steady_clock::time_point lostAt, drainedAt;
    };
    void OnDeviceLost(const std::string& reason) override;
    void OnDeviceRecovered(const std::string& device) override;
    void OnDrained() override;
    void OnChunksSkipped(const std::string& reason) override;
    // Runs inside OnDrained, before it is counted.
    void SetDrainedHook(std::function<void()> hook);
    Events Seen() const;
    // Waits until `done` holds for the notices seen; false when `timeout` passed first.
    bool WaitForEvents(const std::function<bool(const Events&)>& done,
                       std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::function<void(int)> hook;
    Events events;
    std::function<void()> drainedHook;
};

// Checks that `capture` holds the stream's bytes from `firstByte` on, `byteCount` of them, in
// order and on the stream's frame grid, with nothing but `silence` before, between and after.
// Returns an empty string when it does, else what is wrong.
std::string CheckStream(const std::vector<unsigned char>& capture, unsigned char silence,
                        unsigned frameBytes, std::uint64_t firstByte, std::uint64_t byteCount);

// The result of reading a capture that should hold the stream from byte 0 up to some point, then,
// after a seek, the stream from `seekByte` to `endByte`.
struct SeekCapture {
    std::string error;          // empty when the capture has that shape
    std::uint64_t oldBytes = 0; // stream bytes before the seek
    // Stream bytes from before the seek that lie at or after capture offset `mark`.
    std::uint64_t oldBytesAfterMark = 0;
};
SeekCapture CheckSeekedStream(const std::vector<unsigned char>& capture, unsigned char silence,
                              unsigned frameBytes, std::uint64_t seekByte, std::uint64_t endByte,
                              std::uint64_t mark);

} // namespace KelbryTest
