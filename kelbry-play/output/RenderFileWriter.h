// A rendered audio file being written as the audio comes: the WAV and FLAC writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

class RenderFileWriter {
public:
    virtual ~RenderFileWriter() = default;

    // Appends `count` frames in the stream's format. Throws PlayError naming the file.
    virtual void Write(const unsigned char* frames, std::uint64_t count) = 0;
    // Makes what has been written so far a file that readers open, should the process die now.
    virtual void Checkpoint() = 0;
    // Whether Shorten works: a WAV file can lose its last frames, a FLAC stream cannot.
    virtual bool CanShorten() const = 0;
    // Keeps the first `frames` frames written (no more than were written) and drops the rest.
    virtual void Shorten(std::uint64_t frames) = 0;
    // Completes the file. Throws PlayError naming the file.
    virtual void Finish() = 0;
    // Frames written and kept.
    virtual std::uint64_t Frames() const = 0;
};

// A WAV file (RF64 from 4 GiB on) written to `fd`, which is empty and stays open: the header
// goes in first, and Checkpoint gives it the sizes of the data written so far. `name` is the
// file's name in messages.
std::unique_ptr<RenderFileWriter> MakeWavWriter(int fd, const std::string& name,
                                                const StreamFormat& format);

// A FLAC file written to `fd` through libsndfile. Throws PlayError when FLAC cannot hold the
// format's samples (float).
std::unique_ptr<RenderFileWriter> MakeFlacWriter(int fd, const std::string& name,
                                                 const StreamFormat& format);

} // namespace Kelbry::Play
