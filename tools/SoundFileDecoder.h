// Decodes an audio file with libsndfile into the sample formats the plug-in plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "PlayFormat.h"

namespace Kelbry::Play {

// One open file. Read and Seek are used by one thread at a time (the decode-ahead thread once
// playback runs); the description (name, format, length, seekability) is fixed when the file
// opens and may be read from any thread.
class SoundFileDecoder {
public:
    // Opens `path`. Throws PlayError naming the file and libsndfile's reason when it cannot be
    // opened, or when the plug-in cannot play its channel count or rate.
    static std::unique_ptr<SoundFileDecoder> OpenFile(const std::string& path);
    // Opens a file image held in memory, named `name` in messages.
    static std::unique_ptr<SoundFileDecoder> OpenMemory(std::vector<unsigned char> image,
                                                        const std::string& name);
    ~SoundFileDecoder();
    SoundFileDecoder(const SoundFileDecoder&) = delete;
    SoundFileDecoder& operator=(const SoundFileDecoder&) = delete;

    const std::string& Name() const { return name; }
    const StreamFormat& Format() const { return format; }
    // Frames in the file, or -1 when libsndfile cannot tell.
    std::int64_t TotalFrames() const { return totalFrames; }
    bool Seekable() const { return seekable; }
    // How the file's encoding is changed to play ("24-bit PCM plays as signed 32-bit"), or empty
    // when it plays as stored.
    const std::string& ConversionNote() const { return conversionNote; }

    // Decodes up to `frames` frames into `out`, which holds frames × Format().BytesPerFrame()
    // bytes. Returns the frames decoded; fewer than asked only at the end of the file. Throws
    // PlayError on a decoding error.
    std::size_t Read(unsigned char* out, std::size_t frames);
    // Moves to `frame` (clamped to the file). Throws PlayError when the file cannot seek.
    void Seek(std::int64_t frame);

    // How libsndfile samples are read for a played format; public for the format table.
    enum class ReadAs { ShortsHighByte, Shorts, Ints, Floats };

private:
    struct MemoryImage;
    SoundFileDecoder(SNDFILE* file, const std::string& name, std::unique_ptr<MemoryImage>);
    static std::unique_ptr<SoundFileDecoder> Adopt(SNDFILE* file, const SF_INFO& info,
                                                   const std::string& name,
                                                   std::unique_ptr<MemoryImage> memory);
    void Describe(int sfFormat, int channels, int sampleRate);

    std::unique_ptr<MemoryImage> memory; // the bytes behind an in-memory file; outlives `file`
    SNDFILE* file;
    std::string name;
    StreamFormat format;
    ReadAs readAs = ReadAs::Shorts;
    std::int64_t totalFrames = -1;
    bool seekable = false;
    std::string conversionNote;
    std::vector<short> scratch; // 16-bit samples narrowed to 8 bits by ReadAs::ShortsHighByte
};

} // namespace Kelbry::Play
