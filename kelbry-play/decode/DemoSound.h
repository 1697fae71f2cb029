// The built-in demo: a few seconds of sound generated in memory, so that the player has
// something to play on a machine without audio files.
#pragma once

#include <vector>

namespace Kelbry::Play {

// A WAV file image: 16-bit stereo at 44 100 Hz, about four seconds of a major chord whose notes
// enter one after another, spread across the stereo field.
std::vector<unsigned char> MakeDemoWav();

} // namespace Kelbry::Play
