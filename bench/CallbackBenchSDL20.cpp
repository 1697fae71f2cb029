// One device block through the SDL buffer's audio callback, at full and at half volume, against
// memcpy of the block. The buffer's device is paused in SDL, so that only this thread calls the
// callback; the benchmark plays the writer's part, locking and unlocking each half of the ring
// once the callback has played through it.
#include <algorithm>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "../Player/Renderers/AudioRendererSDL/SoundBufferSDL20.h"
#include "../engine/SDLManager.h"
#include "BenchStreams.h"
#include "PairedTimer.h"

namespace KelbryBench {
namespace {

using Kelbry::Player::SDLManager;
using Kelbry::Player::SoundBufferDesc;
using Kelbry::Player::SoundBufferSDL20;
using Kelbry::Player::SoundFormatDesc;

// SDL's audio subsystem for the length of one benchmark.
class SdlAudio {
public:
    SdlAudio() : up(SDLManager::Get()->OnAudioDeviceCreate() == 0) {}
    ~SdlAudio() { SDLManager::Get()->OnAudioDeviceDestroy(); }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    const bool up;
};

class CallbackBench {
public:
    CallbackBench(const BenchFormat& format, int volume) {
        SoundFormatDesc wave{};
        wave.sampleFormat = format.index;
        wave.channels = format.channels;
        wave.sampleRate = format.rate;
        wave.bytesPerSecond = format.BytesPerSecond();
        wave.blockAlign = std::uint16_t(format.FrameBytes());
        wave.bitsPerSample = std::uint16_t(format.bits);
        const SoundBufferDesc desc{1, format.BytesPerSecond(), &wave};
        buffer = new SoundBufferSDL20(&desc);
        if (!buffer->IsOpen()) {
            return;
        }
        SDL_PauseAudioDevice(buffer->DeviceId(), 1);
        ringBytes = format.BytesPerSecond();
        halfBytes = ringBytes / 2;
        blockBytes = buffer->BlockFrames() * format.FrameBytes();
        stream.resize(blockBytes);
        WriteHalf(0, true);
        WriteHalf(1, true);
        buffer->SetVolume(volume);
        buffer->Play(1);
    }

    bool Ready() const { return buffer->IsOpen(); }

    // One block through the callback, as SDL's audio thread would ask for it.
    void PlayBlock() {
        SoundBufferSDL20::SDL_Callback(buffer.get(), stream.data(), int(blockBytes));
    }

    // False once the cursor has moved into the other half, so that the half it left is free
    // for the writer.
    bool CursorInSameHalf() {
        unsigned cursor = 0;
        buffer->GetCurrentPosition(&cursor);
        return HalfOf(cursor) == cursorHalf;
    }

    // The writer's turn: the half the cursor left is locked and unlocked again. Its bytes stay
    // as they were written at first: what the callback costs does not depend on them.
    void Refill() {
        WriteHalf(cursorHalf, false);
        cursorHalf = 1 - cursorHalf;
    }

    // The block's worth of ring bytes at the cursor, or up to the ring's end when the block
    // wraps.
    const unsigned char* BlockAtCursor() {
        unsigned cursor = 0;
        buffer->GetCurrentPosition(&cursor);
        return ring + std::min(cursor, ringBytes - blockBytes);
    }

    std::uint64_t Underruns() const { return buffer->UnderrunBlocks(); }
    unsigned BlockBytes() const { return blockBytes; }

private:
    int HalfOf(unsigned cursor) const { return cursor < halfBytes ? 0 : 1; }

    void WriteHalf(int half, bool writeBytes) {
        const unsigned offset = half == 0 ? 0 : halfBytes;
        const unsigned length = half == 0 ? halfBytes : ringBytes - halfBytes;
        void* data = nullptr;
        unsigned locked = 0;
        if (buffer->Lock(offset, length, &data, &locked) != 0) {
            return;
        }
        auto* bytes = static_cast<unsigned char*>(data);
        ring = bytes - offset;
        for (unsigned i = 0; writeBytes && i < locked; ++i) {
            bytes[i] = PatternByte(offset + i);
        }
        buffer->Unlock(data, locked);
    }

    boost::intrusive_ptr<SoundBufferSDL20> buffer;
    const unsigned char* ring = nullptr; // the buffer's bytes, as its Lock hands them out
    unsigned ringBytes = 0;
    unsigned halfBytes = 0;
    unsigned blockBytes = 0;
    int cursorHalf = 0;
    std::vector<unsigned char> stream;
};

// Arguments: format index, volume (0 to 100). The baseline copies the block's bytes from the
// ring at the cursor with one memcpy.
void BM_Callback(benchmark::State& state) {
    SdlAudio audio;
    if (!audio.up) {
        state.SkipWithError("SDL's audio did not start");
        return;
    }
    CallbackBench bench(BenchFormats[state.range(0)], int(state.range(1)));
    if (!bench.Ready()) {
        state.SkipWithError("SDL did not open the device");
        return;
    }
    std::vector<unsigned char> copy(bench.BlockBytes());
    PairedTimer timer;
    for (auto _ : state) {
        const unsigned char* atCursor = bench.BlockAtCursor();
        timer.Run([&] { bench.PlayBlock(); },
                  [&] { std::memcpy(copy.data(), atCursor, copy.size()); });
        if (!bench.CursorInSameHalf()) {
            state.PauseTiming();
            bench.Refill();
            state.ResumeTiming();
        }
    }
    if (bench.Underruns() != 0) {
        state.SkipWithError("the callback waited for data: the writer fell behind");
    }
    timer.Report(state);
    state.counters["block_bytes"] = bench.BlockBytes();
}

BENCHMARK(BM_Callback)->ArgsProduct({{0, 1}, {100, 50}})->ArgNames({"format", "volume"});

} // namespace
} // namespace KelbryBench
