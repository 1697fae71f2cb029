// A host for the proof suites: one device with its renderer, a provider serving the test stream,
// and a listener that tells the real end of the data from a momentary gap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../../interfaces/IAudioOutputDevice.h"
#include "TestStream.h"

namespace KelbryTest {

// Polls `done` every few milliseconds until it holds or `limit` passes; true when it held.
template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Names a format in test output ("s16_2ch_44100") rather than dumping its bytes.
inline void PrintTo(const Format& format, std::ostream* out) {
    *out << format.Name();
}

struct ProofHost {
    // A new device, or `device` when given: a second stream for the same renderer.
    ProofHost(Format format, std::uint64_t frames, std::vector<unsigned> chunkFrames,
              boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> device = nullptr);
    ~ProofHost();
    ProofHost(const ProofHost&) = delete;
    ProofHost& operator=(const ProofHost&) = delete;

    // Waits for an OnRenderDone that came after the provider had served every frame.
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Drops every reference, which closes the device: the capture is then complete.
    void Release();
    std::uint64_t StreamBytes() const { return frames * provider.format.FrameBytes(); }
    // Stream time of `frame`, in microseconds.
    std::int64_t FrameTime(std::uint64_t frame) const {
        return std::int64_t(frame * 1000000 / provider.format.rate);
    }

    StreamProvider provider;
    RecordingListener listener;
    const std::uint64_t frames;
    std::atomic<bool> ended{false};
    std::atomic<long long> positionAtEnd{0};
    boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Kelbry::Player::IAudioRenderer> renderer;
    boost::intrusive_ptr<Kelbry::Player::IAudioRendererControl> control;
};

// Chunk sizes, in frames, from one frame up to three halves of the ring at `rate`, in an order
// that starts at `rotation`, so that rows differ in where the large chunks fall.
std::vector<unsigned> VariedChunkFrames(std::uint32_t rate, unsigned rotation);

// A stretch of the test stream found in a capture: silence, then the stream's bytes from
// `firstByte` on, contiguous and in order, then silence again.
struct StreamRun {
    std::string error; // empty when the capture has that shape
    std::uint64_t firstByte = 0;
    std::uint64_t byteCount = 0;
};
// Finds where in a stream of `streamBytes` bytes the first sound of `capture` lies, and how far
// it runs on. For captures of a device that was already playing when recording began. No 4096
// bytes of the stream's first 16 MiB occur twice (see StreamByte), so a capture that long places
// itself; a shorter one is placed at the first position from `searchFrom` on that matches.
StreamRun FindStreamRun(const std::vector<unsigned char>& capture, unsigned char silence,
                        std::uint64_t streamBytes, std::uint64_t searchFrom = 0);

// As FindStreamRun, but the capture may pause in silence inside the run and go on with the very
// next stream byte: the sink's stream ran dry for a moment (SDL's audio thread came late on a
// loaded machine) or the host paused it, and lost nothing. Every stream byte is told apart from
// silence, so a pause cannot hide a byte lost or repeated: the bytes heard are in order, none
// twice, none skipped.
struct PausedRun {
    StreamRun run;
    int pauses = 0;
};

PausedRun FindStreamRunWithPauses(const std::vector<unsigned char>& capture,
                                  std::uint64_t streamBytes, std::uint64_t searchFrom);

} // namespace KelbryTest
