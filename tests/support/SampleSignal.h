// Counter signals in every sample format, for checking that each written sample comes out once,
// in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kelbry::Player::Test {

// Bytes of one sample of one channel for a sample-format index (0 to 3).
std::size_t SampleBytes(std::int32_t formatIndex);

// The format's silence byte (0x80 for unsigned 8-bit, 0 otherwise).
unsigned char SilenceByte(std::int32_t formatIndex);

// `bytes` bytes (a whole number of samples) of a counter signal in the format, little-endian,
// starting at sample `firstSample`: consecutive calls with consecutive starts continue one
// signal. Every sample differs from its neighbours; unsigned 8-bit passes through every value,
// 0x80 included, every 256 samples; floats stay within −1 to 1.
std::vector<unsigned char> CounterSignal(std::int32_t formatIndex, std::size_t bytes,
                                         std::size_t firstSample = 0);

} // namespace Kelbry::Player::Test
