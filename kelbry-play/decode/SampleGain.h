// Scales decoded samples by a factor, in each sample format the player hands to the plug-in.
#pragma once

#include <cstddef>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

// Multiplies the `frames` frames at `samples`, in `format`, by `factor` (0 or more). Integer
// samples are rounded to the nearest and held at the format's ends rather than wrapped; unsigned
// 8-bit ones are scaled about their centre, 128. Float samples are scaled as they are: the
// device clamps what lies beyond full scale. A factor of 1 leaves every byte as it was.
void ApplySampleGain(unsigned char* samples, std::size_t frames, const StreamFormat& format,
                     double factor);

} // namespace Kelbry::Play
