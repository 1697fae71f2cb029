// The player's own reader of WAV files: the samples of the files ReadWavLayout takes, as FFmpeg
// would give them, without loading FFmpeg.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/ByteSource.h"
#include "decode/TrackDecoder.h"
#include "decode/WavLayout.h"

namespace Kelbry::Play {

class WavDecoder final : public TrackDecoder {
public:
    // Opens the same input through FFmpeg, for a conversion (see ConvertTo).
    using Reopen = std::function<std::unique_ptr<TrackDecoder>()>;

    // The reader of `source`, named `name` in messages, or null when it is not a WAV file the
    // reader takes (see ReadWavLayout).
    static std::unique_ptr<WavDecoder> Open(std::unique_ptr<ByteSource> source,
                                            const std::string& name, Reopen reopen);

    const std::string& Name() const override;
    const StreamFormat& Format() const override;
    std::int64_t TotalFrames() const override;
    bool Seekable() const override;
    const std::string& CodecName() const override;
    const std::string& ConversionNote() const override;
    const TrackTags& Tags() const override;
    const ReplayGainTags& GainTags() const override;
    std::string ConvertedFrom() const override;
    // A format other than the file's own is converted by FFmpeg's libswresample: the file is
    // opened again through `reopen`, at the frame this reader has reached, and read through that
    // from then on.
    void ConvertTo(const StreamFormat& target) override;
    std::size_t Read(unsigned char* out, std::size_t frames) override;
    void Seek(std::int64_t frame) override;
    std::vector<std::string> TakeWarnings() override;

private:
    WavDecoder(std::unique_ptr<ByteSource> source, const WavLayout& layout, const std::string& name,
               Reopen reopen);
    // Reads `frames` stored frames from `frame` on into `out` in the played format; the frames
    // read.
    std::size_t ReadStored(unsigned char* out, std::size_t frames);
    void AtEnd();

    const std::unique_ptr<ByteSource> source;
    const WavLayout layout;
    const std::string name;
    const Reopen reopen;
    const std::string codecName = "PCM";
    std::string conversionNote;
    TrackTags tags;
    ReplayGainTags gainTags;

    std::int64_t frame = 0; // the frame Read gives next
    bool ended = false;     // reading failed or the file shrank: nothing more comes
    bool warnedDamage = false;
    bool warnedShort = false;
    std::vector<std::string> warnings;
    std::vector<unsigned char> scratch; // stored samples that play widened or narrowed
    // Once a conversion is asked for: FFmpeg's decoder of the same input, which then does all.
    std::unique_ptr<TrackDecoder> converting;
};

} // namespace Kelbry::Play
