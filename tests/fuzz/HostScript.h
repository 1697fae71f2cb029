// The scripted host shared by the renderer fuzzers. An input is three header bytes for the
// stream's format (rate, sample format, channels), then one operation per byte, each followed by
// its argument bytes; missing bytes read as 0. Whatever the script, nothing may crash, hang, leak
// or touch memory it does not own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KelbryFuzz {

// What the device does when a script lets time pass. The two fuzzers differ only here: one
// plays the ring of an in-process fake at once, the other lets SDL's disk driver run.
class DeviceTime {
public:
    virtual ~DeviceTime() = default;
    // With the host's gate held, so that no callback replaces the stream meanwhile: lets the
    // device play `amount` (the script's argument byte) of the current ring.
    virtual void Play(std::uint8_t amount) = 0;
    // Then, with nothing held: lets the renderer's playback thread see what was played.
    virtual void Settle() = 0;
    // Once the input's renderers are gone: drops what the device kept of them.
    virtual void EndInput() {}
};

// Runs one input against a fresh renderer (and the ones the script makes), releasing them all
// before it returns.
void RunScript(const std::uint8_t* data, std::size_t size, DeviceTime& time);

} // namespace KelbryFuzz
