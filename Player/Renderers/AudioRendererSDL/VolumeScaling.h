// The callback's volume: each sample of a block scaled to a level, in every sample format the
// plug-in plays.
#pragma once

namespace Kelbry::Player {

// The level scale, SDL's own: MaxVolumeLevel is full volume, 0 silence. The sound buffer maps the
// host's volume 0..100 onto it as volume × 128 / 100, rounded down.
constexpr int MaxVolumeLevel = 128;

// Writes `length` bytes of samples from `source` to `out`, each sample scaled by
// `level` / MaxVolumeLevel, `level` from 0 to MaxVolumeLevel. The result is the one SDL's mixer
// (SDL_MixAudioFormat) gives when it mixes `source` into the format's silence, bit for bit:
//  - unsigned 8-bit, centred on 128: 128 + (s − 128) × level / 128;
//  - signed 16- and 32-bit: s × level / 128;
//    the divisions rounding toward zero (−3 × 64 / 128 is −1), exact with no clipping, since
//    |s × level / 128| never exceeds |s|;
//  - 32-bit float: (s × level) × 2^-7, each step rounded to the nearest float, then −0 turned
//    into +0 and infinities (a product beyond FLT_MAX, for samples over FLT_MAX / level, far
//    outside full scale) clipped to ±FLT_MAX; NaNs stay NaNs.
// At level 0 every sample is the format's silence (0x80 bytes for 8-bit, zeros otherwise); at
// MaxVolumeLevel each sample is unchanged except the float ones as above. Bytes after the last
// whole sample, if `length` is not a multiple of the sample's size, are set to silence. The two
// ranges may not overlap; neither needs any alignment. Allocates nothing, takes no lock.
// `sampleFormat` is an index of SampleFormatTable; other indexes write silence.
void ScaleToVolume(int sampleFormat, int level, const unsigned char* source, unsigned char* out,
                   unsigned length);

} // namespace Kelbry::Player
