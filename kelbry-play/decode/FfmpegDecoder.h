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
#include "decode/TrackDecoder.h"
#include "decode/TrackTags.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace Kelbry::Play {

// One open file, read by FFmpeg's demuxers and decoders (see TrackDecoder for the threads).
class FfmpegDecoder final : public TrackDecoder {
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
    ~FfmpegDecoder() override;
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    const std::string& Name() const override { return name; }
    const StreamFormat& Format() const override { return format; }
    std::int64_t TotalFrames() const override;
    bool Seekable() const override { return seekable; }
    const std::string& CodecName() const override { return codecName; }
    const std::string& ConversionNote() const override { return conversionNote; }
    const TrackTags& Tags() const override { return tags; }
    const ReplayGainTags& GainTags() const override { return gainTags; }
    std::string ConvertedFrom() const override;
    void ConvertTo(const StreamFormat& target) override;
    std::size_t Read(unsigned char* out, std::size_t frames) override;
    void Seek(std::int64_t frame) override;
    std::vector<std::string> TakeWarnings() override;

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
