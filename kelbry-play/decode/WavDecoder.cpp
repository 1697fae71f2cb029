/*
 * Plays a WAV file by reading its stored samples straight from a byte source, widening 24-bit and
 * narrowing 64-bit ones on the way out. Opening parses the layout and picks out the tags; after
 * that Read moves the frame position forward through ReadStored, and Seek sets it. Problems are
 * queued as warnings until TakeWarnings collects them. Once ConvertTo is given another format, a
 * second decoder takes over reading, seeking and the answers about the format, while the tags
 * still come from here.
 */
#include "decode/WavDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Kelbry::Play {

namespace {

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "chunks are little-endian: a WAV file's samples are copied into them as they are"
#endif

// Bytes of stored samples widened or narrowed in one piece.
constexpr std::size_t ScratchBytes = 64 * 1024;

// 24-bit samples as signed 32-bit ones, the low byte zero, as FFmpeg's decoder gives them.
void Widen24(const unsigned char* in, std::size_t samples, unsigned char* out) {
    // The three bytes go to the top of the word, which carries the sign along: 56 34 12 becomes 00
    // 56 34 12, that is 0x12345600, and FF FF FF (-1) becomes 0xFFFFFF00 (-256).
    for (std::size_t i = 0; i < samples; ++i, in += 3, out += 4) {
        out[0] = 0;
        out[1] = in[0];
        out[2] = in[1];
        out[3] = in[2];
    }
}

void Narrow64(const unsigned char* in, std::size_t samples, unsigned char* out) {
    for (std::size_t i = 0; i < samples; ++i) {
        double sample;
        // Copied rather than cast, since a byte buffer promises no alignment for a double.
        std::memcpy(&sample, in + 8 * i, sizeof sample);
        const auto narrowed = float(sample);
        std::memcpy(out + 4 * i, &narrowed, sizeof narrowed);
    }
}

} // namespace

std::unique_ptr<WavDecoder> WavDecoder::Open(std::unique_ptr<ByteSource> source,
                                             const std::string& name, Reopen reopen) {
    if (!source) {
        return nullptr;
    }
    // The layout is read before the source is moved into the decoder. A file without samples is
    // turned down too, so a decoder from Open has at least one frame.
    const std::optional<WavLayout> layout = ReadWavLayout(*source);
    if (!layout || layout->dataBytes == 0) {
        return nullptr;
    }
    return std::unique_ptr<WavDecoder>(
        new WavDecoder(std::move(source), *layout, name, std::move(reopen)));
}

WavDecoder::WavDecoder(std::unique_ptr<ByteSource> source, const WavLayout& layout,
                       const std::string& name, Reopen reopen)
    : source(std::move(source)), layout(layout), name(name), reopen(std::move(reopen)) {
    const TagLookup lookup = [this](const char* key) -> const char* {
        // The pointers handed out point into the member's tags, not the parameter's; the member is
        // const and lives as long as the decoder.
        for (const auto& [tag, value] : this->layout.tags) {
            if (strcasecmp(tag.c_str(), key) == 0) {
                return value.c_str();
            }
        }
        return nullptr;
    };
    tags = TagsFromLookup(lookup);
    gainTags = ReplayGainFromLookup(lookup);
    const std::string played = layout.format.Row().name;
    if (layout.stored == WavLayout::Stored::S24) {
        conversionNote = "24-bit PCM plays as " + played;
    } else if (layout.stored == WavLayout::Stored::F64) {
        conversionNote = "64-bit float plays as " + played;
    }
}

const std::string& WavDecoder::Name() const {
    return converting ? converting->Name() : name;
}
const StreamFormat& WavDecoder::Format() const {
    return converting ? converting->Format() : layout.format;
}
std::int64_t WavDecoder::TotalFrames() const {
    return converting ? converting->TotalFrames() : layout.Frames();
}
bool WavDecoder::Seekable() const {
    return converting ? converting->Seekable() : true;
}
const std::string& WavDecoder::CodecName() const {
    return converting ? converting->CodecName() : codecName;
}
const std::string& WavDecoder::ConversionNote() const {
    return converting ? converting->ConversionNote() : conversionNote;
}
// The tags read at opening stay in use during a conversion, unlike the answers above.
const TrackTags& WavDecoder::Tags() const {
    return tags;
}
const ReplayGainTags& WavDecoder::GainTags() const {
    return gainTags;
}
std::string WavDecoder::ConvertedFrom() const {
    return converting ? converting->ConvertedFrom() : "";
}

// Only the first change of format opens a second decoder; later calls go to that one, even a
// return to the file's own format.
void WavDecoder::ConvertTo(const StreamFormat& target) {
    if (converting) {
        converting->ConvertTo(target);
        return;
    }
    if (target == layout.format) {
        return;
    }
    std::unique_ptr<TrackDecoder> other = reopen();
    // `frame` counts at the file's own rate, and the other decoder has not yet been told of a
    // different one.
    if (frame > 0) {
        other->Seek(frame);
    }
    other->ConvertTo(target);
    converting = std::move(other);
}

std::size_t WavDecoder::Read(unsigned char* out, std::size_t frames) {
    if (converting) {
        return converting->Read(out, frames);
    }
    // Held at zero before the cast, as a negative difference would turn into a huge unsigned
    // count.
    const auto left = std::size_t(std::max<std::int64_t>(layout.Frames() - frame, 0));
    const std::size_t want = ended ? 0 : std::min(frames, left);
    std::size_t got = 0;
    // One pass may give less than asked, because 24-bit and 64-bit samples go through the scratch
    // buffer: stereo 24-bit frames take 6 bytes, so a pass gives at most 65536 / 6 = 10922 of
    // them.
    while (got < want && !ended) {
        got += ReadStored(out + got * layout.format.BytesPerFrame(), want - got);
    }
    if (got < frames) {
        AtEnd();
    }
    return got;
}

std::size_t WavDecoder::ReadStored(unsigned char* out, std::size_t frames) {
    const unsigned stored = layout.storedBytesPerFrame;
    const bool asIs =
        layout.stored != WavLayout::Stored::S24 && layout.stored != WavLayout::Stored::F64;
    if (!asIs) {
        scratch.resize(ScratchBytes);
        frames = std::min<std::size_t>(frames, ScratchBytes / stored);
    }
    unsigned char* to = asIs ? out : scratch.data();
    // The offset is worked out afresh from `frame`, so Seek needs to touch nothing else: with data
    // at 44 and 4 bytes per frame, frame 1000 is read from byte 4044.
    const long long read =
        source->ReadAt(layout.dataOffset + std::uint64_t(frame) * stored, to, frames * stored);
    if (read < 0) {
        warnings.push_back("reading " + name + " stopped: " + std::strerror(errno) +
                           "; playing what was read");
        ended = true;
        return 0;
    }
    // The division drops a frame that came in part: 10 bytes of 4-byte frames count as 2.
    const std::size_t got = std::size_t(read) / stored;
    if (got < frames) {
        // The file has shrunk since it was opened.
        if (!warnedDamage) {
            warnedDamage = true;
            char at[32];
            std::snprintf(at, sizeof at, "%.1f s",
                          double(frame + std::int64_t(got)) / layout.format.sampleRate);
            warnings.push_back(name + " is damaged or cut short near " + at +
                               ": playing what can be decoded");
        }
        // Without this, Read's loop would go on asking for frames that never come.
        ended = true;
    }
    const std::size_t samples = got * layout.format.channels;
    if (layout.stored == WavLayout::Stored::S24) {
        Widen24(scratch.data(), samples, out);
    } else if (layout.stored == WavLayout::Stored::F64) {
        Narrow64(scratch.data(), samples, out);
    }
    frame += std::int64_t(got);
    return got;
}

void WavDecoder::AtEnd() {
    // At the regular end `frame` equals the total and nothing is said; only a read that stopped
    // before it warns, and once per decoder.
    if (!warnedShort && frame < layout.Frames()) {
        warnedShort = true;
        warnings.push_back(name + " ends early, after " + std::to_string(frame) + " of its " +
                           std::to_string(layout.Frames()) + " frames: the file looks cut short");
    }
}

void WavDecoder::Seek(std::int64_t target) {
    if (converting) {
        converting->Seek(target);
        return;
    }
    // The end itself is a valid position, from which Read gives 0 frames. Clearing `ended` lets
    // reading be tried again after a failure, while the warned flags stay set.
    frame = std::clamp<std::int64_t>(target, 0, layout.Frames());
    ended = false;
}

std::vector<std::string> WavDecoder::TakeWarnings() {
    std::vector<std::string> taken;
    // The swap empties the queue, so a warning is handed out once.
    taken.swap(warnings);
    if (converting) {
        for (std::string& warning : converting->TakeWarnings()) {
            taken.push_back(std::move(warning));
        }
    }
    return taken;
}

} // namespace Kelbry::Play
