// Opens a track with the reader that takes it: the player's own WAV reader where it can, else
// FFmpeg through the decoder module, loaded then.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decode/TrackDecoder.h"

namespace Kelbry::Play {

// `path`, "-" for standard input (always FFmpeg's: a pipe cannot be read twice). Throws
// PlayError naming the file and the reason when it cannot be played, including a decoder module
// that cannot be loaded.
std::unique_ptr<TrackDecoder> OpenTrackFile(const std::string& path);
// A file image held in memory (the demo), named `name` in messages.
std::unique_ptr<TrackDecoder> OpenTrackMemory(std::vector<unsigned char> image,
                                              const std::string& name);

} // namespace Kelbry::Play
