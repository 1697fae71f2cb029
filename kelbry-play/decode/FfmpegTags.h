// A track's tags as FFmpeg's demuxers give them, looked up by name.
#pragma once

#include "decode/TrackTags.h"

struct AVFormatContext;

namespace Kelbry::Play {

// The container's metadata, and the audio stream's for what the container does not have (Ogg
// keeps its comments on the stream).
TagLookup FfmpegTagLookup(const AVFormatContext* input, int streamIndex);

} // namespace Kelbry::Play
