// Helpers of the sound suites: buffer formats, creating SDL buffers and writing ranges.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "OutputMatch.h"
#include "Player/Renderers/AudioRendererSDL/PlayerDevicesSDL20.h"
#include "SampleSignal.h"

namespace Kelbry::Player::Test {

// One sample layout, shared by the sound tests as parameter and as source of sizes. `index` runs
// from 0 to 3 and subscripts `names` in Name directly, so a value outside that range reads past
// the table.
struct BufferFormat {
    std::int32_t index;
    std::uint16_t channels;
    std::uint32_t rate;

    std::size_t FrameBytes() const { return SampleBytes(index) * channels; }
    unsigned char Silence() const { return SilenceByte(index); }
    // Bytes per device block of a buffer in this format.
    unsigned BlockBytes() const {
        // Takes the block length from the buffer class itself, so ring sizes and cursor checks in
        // the tests follow it if it changes.
        return SoundBufferSDL20::BlockFramesFor(rate) * static_cast<unsigned>(FrameBytes());
    }
};

inline std::ostream& operator<<(std::ostream& out, const BufferFormat& f) {
    return out << "format " << f.index << ", " << f.channels << " ch, " << f.rate << " Hz";
}

// Test name suffixes allow no spaces or punctuation, hence the plain joins: {1, 2, 44100} gives
// "S16x2at44100".
inline std::string Name(const BufferFormat& f) {
    static const char* const names[] = {"U8", "S16", "S32", "F32"};
    return std::string(names[f.index]) + "x" + std::to_string(f.channels) + "at" +
           std::to_string(f.rate);
}

// A record filled in consistently, as the renderer does.
inline SoundFormatDesc MakeFormatDesc(std::int32_t index, std::uint16_t channels,
                                      std::uint32_t rate, std::uint16_t bitsPerSample) {
    SoundFormatDesc format{};
    format.sampleFormat = index;
    format.channels = channels;
    format.sampleRate = rate;
    format.bitsPerSample = bitsPerSample;
    // Multiplies before dividing: 2 channels of 16 bits give 32 / 8 = 4 bytes a frame, and at
    // 44100 Hz 176400 bytes a second.
    format.blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    format.bytesPerSecond = rate * format.blockAlign;
    return format;
}

inline boost::intrusive_ptr<SoundBufferSDL20> CreateBuffer(ISoundLib& lib, const BufferFormat& f,
                                                           unsigned bytes) {
    const SoundFormatDesc format = MakeFormatDesc(
        f.index, f.channels, f.rate, static_cast<std::uint16_t>(SampleBytes(f.index) * 8));
    // `desc` points at the local `format`, so both must stay alive until CreateSoundBuffer
    // returns.
    const SoundBufferDesc desc{1, bytes, &format};
    // Gives null when creation returned null or another buffer type, so callers check the result
    // before use.
    return boost::dynamic_pointer_cast<SoundBufferSDL20>(lib.CreateSoundBuffer(&desc));
}

// Locks [offset, offset + bytes.size()), copies `bytes` in and unlocks. May wait in Lock.
inline ::testing::AssertionResult WriteRange(ISoundBuffer& buffer, unsigned offset,
                                             const Bytes& bytes) {
    void* data = nullptr;
    unsigned locked = 0;
    const auto length = static_cast<unsigned>(bytes.size());
    // A range shorter than asked for also counts as failure, which keeps the copy below within
    // what was locked.
    if (buffer.Lock(offset, length, &data, &locked) != 0 || locked != length) {
        return ::testing::AssertionFailure() << "Lock(" << offset << ", " << length << ") failed";
    }
    std::memcpy(data, bytes.data(), length);
    if (buffer.Unlock(data, locked) != 0) {
        return ::testing::AssertionFailure() << "Unlock failed";
    }
    return ::testing::AssertionSuccess();
}

inline unsigned CursorOf(ISoundBuffer& buffer) {
    // Starts from a value no real cursor has, so a call that sets nothing isn't mistaken for
    // position 0.
    unsigned position = ~0u;
    buffer.GetCurrentPosition(&position);
    return position;
}

} // namespace Kelbry::Player::Test
