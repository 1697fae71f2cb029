// Which of the frames SDL's disk driver writes belong in the rendered file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "decode/PlayFormat.h"
#include "decode/StreamExtent.h"
#include "output/RenderFileWriter.h"

namespace Kelbry::Play {

// The device plays silence from the moment it opens until the stream's first byte, and after
// the last one until it closes, for as long as the timing of threads makes it: nothing in its
// output marks where the stream begins. What the player knows is what it handed over (see
// StreamExtent). Before the first frame that sounds, every frame the device wrote is silence,
// and so is every frame of the stream: the render holds exactly as many silent frames before its
// first sound as the stream had, however many the device wrote. After the stream's last sound it
// holds the stream's own trailing silence, and the device's silence after that goes. In between,
// every frame the device wrote is kept, the silence of a pause or of an input that stalls (a
// decoder that is merely behind is waited for first, see DecodeAheadProvider) included. At
// full volume the render is thus the stream, frame for frame, its silence included.
//
// Used by one thread at a time. `extent` gives the stream's extent as the renderer has taken it.
class RenderTrim {
public:
    RenderTrim(RenderFileWriter& writer, const StreamFormat& format,
               std::function<StreamExtent()> extent);

    // Takes `count` whole frames of the device's output. Throws PlayError when the file cannot
    // be written.
    void Take(const unsigned char* frames, std::uint64_t count);
    void Checkpoint() { writer.Checkpoint(); }

    // Ends the file: the device's silence after the stream's last sound goes, beyond the
    // stream's own. `complete`: the stream played to its end; otherwise playback was cut short,
    // and `playedFrames` (the stream's frames the renderer had played) is the length of a render
    // that never sounded.
    // Returns the frames in the file. Throws PlayError when the file cannot be written.
    std::uint64_t Finish(bool complete, std::uint64_t playedFrames);

private:
    void WriteSilence(std::uint64_t count);
    // Writes silence, or drops it, so that the file holds `frames` frames of leading silence.
    void LeadTo(std::uint64_t frames);

    RenderFileWriter& writer;
    const StreamFormat format;
    const std::function<StreamExtent()> extent;
    std::vector<unsigned char> silence; // one block of silent frames

    bool sounded = false;             // the device's output has sounded
    std::uint64_t heldFrames = 0;     // silent frames the device wrote before it sounded
    std::uint64_t soundEnd = 0;       // frames in the file up to and including the last sound
    std::uint64_t pendingSilence = 0; // after the last sound, not yet written (FLAC)
};

} // namespace Kelbry::Play
