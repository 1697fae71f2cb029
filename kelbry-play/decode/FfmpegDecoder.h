// Decodes the audio track of a media file with FFmpeg's libraries into the sample formats the
// plug-in plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/FormatConverter.h"
#include "decode/PlayFormat.h"
#include "decode/ReplayGain.h"
#include "decode/TrackTags.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace Kelbry::Play {

// One open file. Read and Seek are used by one thread at a time (the decode-ahead thread once
// playback runs); the description (name, format, length, seekability, notes) is fixed when the
// file opens and may be read from any thread.
class FfmpegDecoder {
public:
    // Opens `path`, "-" for standard input, and decodes its first samples. Audio the plug-in
    // cannot play as decoded (a rate outside 1 kHz to 768 kHz, more than 8 channels, 64-bit
    // integers) plays converted to the nearest format it plays (FormatConverter::Nearest).
    // Throws PlayError naming the file and the reason when it cannot be opened or holds no audio
    // the player can play or convert.
    static std::unique_ptr<FfmpegDecoder> OpenFile(const std::string& path);
    // Opens a file image held in memory, named `name` in messages.
    static std::unique_ptr<FfmpegDecoder> OpenMemory(std::vector<unsigned char> image,
                                                     const std::string& name);
    // "libavformat 59.27.100, libavcodec 59.37.100, libavutil 57.28.100": the libraries in use.
    static std::string LibraryVersions();
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    const std::string& Name() const { return name; }
    // The format Read gives: the decoded one, or what it is converted to.
    const StreamFormat& Format() const { return format; }
    // Frames in the file as its container gives them (at the played rate), or -1 when it does
    // not tell.
    std::int64_t TotalFrames() const;
    bool Seekable() const { return seekable; }
    // The encoding, as in "FLAC" or "AAC".
    const std::string& CodecName() const { return codecName; }
    // How the file's encoding is changed to play ("24-bit PCM plays as signed 32-bit", or for a
    // conversion "NAME: 1000000 Hz converted to 768000 Hz"), or empty when it plays as stored.
    const std::string& ConversionNote() const { return conversionNote; }
    // What the file's tags say it is, and the levels they ask for (ReplayGain).
    const TrackTags& Tags() const { return tags; }
    const ReplayGainTags& GainTags() const { return gainTags; }

    // The decoded format a conversion starts from ("1000000 Hz, 1 channel, signed 16-bit"), or
    // empty when Read gives the samples as decoded.
    std::string ConvertedFrom() const;

    // From now on Read gives `target`, converted through libswresample unless it is the format
    // played already (then the samples stay as they are, bit for bit). Positions (TotalFrames,
    // Seek) are at the target's rate from then on. Call before the first Read or after a Seek.
    // Throws PlayError when the conversion cannot be set up.
    void ConvertTo(const StreamFormat& target);

    // Decodes up to `frames` frames into `out`, which holds frames × Format().BytesPerFrame()
    // bytes. Returns the frames decoded; fewer than asked only at the end of the file. A damaged
    // stretch is skipped with a warning (see TakeWarnings); throws PlayError when decoding
    // cannot go on.
    std::size_t Read(unsigned char* out, std::size_t frames);
    // Moves to `frame` (clamped to the file). Throws PlayError when the file cannot seek.
    void Seek(std::int64_t frame);
    // Warnings since the last call: damaged data skipped, a file that ends early. Same thread
    // as Read.
    std::vector<std::string> TakeWarnings();

    // How decoded samples are written into the played format; public for the format table.
    enum class Copy { Same, HighByte, DoubleToFloat };

private:
    struct MemoryImage;
    explicit FfmpegDecoder(const std::string& name);
    void Open(const std::string& url);
    void OpenCodec();
    void Describe();
    // Whether the input seeks, and its length in decoded frames.
    void SeekableAndLength();
    // Makes `frame` hold the next decoded samples. False at the end of the stream.
    bool NextFrame();
    bool ReceiveFrame();
    bool ReceiveRawFrame();
    bool ReadPacket();
    void CheckFrameFormat() const;
    void CopyFrames(unsigned char* out, int first, int count) const;
    // Read through the converter.
    std::size_t ReadConverted(unsigned char* out, std::size_t frames);
    // Hands the rest of `frame` to the converter.
    void PushFrame();
    void AtEnd();
    void Warn(const std::string& warning);
    void WarnDamage();
    std::int64_t FrameIndexOf(std::int64_t pts) const;

    std::string name;
    std::unique_ptr<MemoryImage> memory; // the bytes behind an in-memory file; outlives `input`
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int decodedFormat = -1; // the AVSampleFormat every frame must have
    Copy copy = Copy::Same;
    bool planar = false;
    bool rawPcm = false; // packets hold the played samples as they are: no decoder between

    StreamFormat format;
    // The samples as the decoder gives them, and their conversion into `format`, if any. Frame
    // counts below (totalFrames, nextFrame, dropUntil) are at the decoded rate.
    DecodedFormat decoded;
    std::unique_ptr<FormatConverter> converter;
    std::vector<const std::uint8_t*> planePointers; // scratch for PushFrame, one per plane
    bool convertedEnd = false; // the converter has been flushed at the end of the stream
    std::int64_t totalFrames = -1;
    bool seekable = false;
    std::string codecName;
    std::string conversionNote;
    TrackTags tags;
    ReplayGainTags gainTags;

    int frameOffset = 0;         // samples of `frame` already read
    std::int64_t nextFrame = 0;  // the file's frame that Read gives next
    std::int64_t dropUntil = -1; // after a seek: frames before this one are decoded and dropped
    bool inputEnded = false;     // the demuxer has no more packets; the decoder is flushing
    bool streamEnded = false;
    bool warnedDamage = false;
    bool warnedShort = false;
    std::vector<std::string> warnings;
};

} // namespace Kelbry::Play
