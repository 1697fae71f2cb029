/*
 * Opens an audio file from a path or a memory image with libsndfile, chooses the sample format it
 * plays in, and decodes frames on demand. Both ways of opening end in Adopt, which takes over the
 * handle and has Describe look the encoding up in EncodingRows. The row found sets the played
 * format, the libsndfile call that Read makes and the note on conversion. Read and Seek share the
 * handle's position, so a Read goes on where the previous Read or Seek left it. Failures to open,
 * decode or seek are thrown as PlayError with the file's name.
 */
#include "SoundFileDecoder.h"

#include <algorithm>
#include <cstring>

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "chunks are little-endian: libsndfile's native samples are copied into them as they are"
#endif

namespace Kelbry::Play {

namespace {

using Proc::AudioSampleFormatIndex;
using ReadAs = SoundFileDecoder::ReadAs;

// How each libsndfile encoding plays: the played format, how libsndfile is asked for samples,
// and the encoding's name for the note printed when the two differ. Encodings not listed play
// as float, the format libsndfile can always give.
struct EncodingRow {
    // A libsndfile subtype alone, without container or byte order bits, since Describe masks those
    // off before comparing.
    int subtype;
    AudioSampleFormatIndex played;
    // Has to yield samples as wide as `played`: apart from ShortsHighByte, Read lets libsndfile
    // write straight into the caller's buffer.
    ReadAs readAs;
    const char* name; // null: plays exactly as stored, no note
};

// Describe searches to the end and a later match would replace an earlier one, so a subtype has a
// single row here and the order of rows carries no meaning.
constexpr EncodingRow EncodingRows[] = {
    {SF_FORMAT_PCM_U8, Proc::SampleFormatU8, ReadAs::ShortsHighByte, nullptr},
    {SF_FORMAT_PCM_16, Proc::SampleFormatS16, ReadAs::Shorts, nullptr},
    {SF_FORMAT_PCM_32, Proc::SampleFormatS32, ReadAs::Ints, nullptr},
    {SF_FORMAT_FLOAT, Proc::SampleFormatF32, ReadAs::Floats, nullptr},
    // Conversions of plain PCM: exact, except double, which is rounded to float.
    {SF_FORMAT_PCM_S8, Proc::SampleFormatU8, ReadAs::ShortsHighByte,
     "signed 8-bit PCM (offset by 128)"},
    {SF_FORMAT_PCM_24, Proc::SampleFormatS32, ReadAs::Ints, "24-bit PCM"},
    {SF_FORMAT_DOUBLE, Proc::SampleFormatF32, ReadAs::Floats, "64-bit float"},
    // Compressed encodings, decoded to the nearest format at least as wide as they are.
    {SF_FORMAT_DPCM_8, Proc::SampleFormatU8, ReadAs::ShortsHighByte, "8-bit DPCM"},
    {SF_FORMAT_ULAW, Proc::SampleFormatS16, ReadAs::Shorts, "u-law"},
    {SF_FORMAT_ALAW, Proc::SampleFormatS16, ReadAs::Shorts, "A-law"},
    {SF_FORMAT_IMA_ADPCM, Proc::SampleFormatS16, ReadAs::Shorts, "IMA ADPCM"},
    {SF_FORMAT_MS_ADPCM, Proc::SampleFormatS16, ReadAs::Shorts, "Microsoft ADPCM"},
    {SF_FORMAT_GSM610, Proc::SampleFormatS16, ReadAs::Shorts, "GSM 6.10"},
    {SF_FORMAT_VOX_ADPCM, Proc::SampleFormatS16, ReadAs::Shorts, "VOX ADPCM"},
    {SF_FORMAT_NMS_ADPCM_16, Proc::SampleFormatS16, ReadAs::Shorts, "NMS ADPCM"},
    {SF_FORMAT_NMS_ADPCM_24, Proc::SampleFormatS16, ReadAs::Shorts, "NMS ADPCM"},
    {SF_FORMAT_NMS_ADPCM_32, Proc::SampleFormatS16, ReadAs::Shorts, "NMS ADPCM"},
    {SF_FORMAT_G721_32, Proc::SampleFormatS16, ReadAs::Shorts, "G.721 ADPCM"},
    {SF_FORMAT_G723_24, Proc::SampleFormatS16, ReadAs::Shorts, "G.723 ADPCM"},
    {SF_FORMAT_G723_40, Proc::SampleFormatS16, ReadAs::Shorts, "G.723 ADPCM"},
    {SF_FORMAT_DWVW_12, Proc::SampleFormatS16, ReadAs::Shorts, "12-bit DWVW"},
    {SF_FORMAT_DWVW_16, Proc::SampleFormatS16, ReadAs::Shorts, "16-bit DWVW"},
    {SF_FORMAT_DWVW_24, Proc::SampleFormatS32, ReadAs::Ints, "24-bit DWVW"},
    {SF_FORMAT_DWVW_N, Proc::SampleFormatS32, ReadAs::Ints, "DWVW"},
    {SF_FORMAT_DPCM_16, Proc::SampleFormatS16, ReadAs::Shorts, "16-bit DPCM"},
    {SF_FORMAT_ALAC_16, Proc::SampleFormatS16, ReadAs::Shorts, "16-bit ALAC"},
    {SF_FORMAT_ALAC_20, Proc::SampleFormatS32, ReadAs::Ints, "20-bit ALAC"},
    {SF_FORMAT_ALAC_24, Proc::SampleFormatS32, ReadAs::Ints, "24-bit ALAC"},
    {SF_FORMAT_ALAC_32, Proc::SampleFormatS32, ReadAs::Ints, "32-bit ALAC"},
    {SF_FORMAT_VORBIS, Proc::SampleFormatF32, ReadAs::Floats, "Vorbis"},
    {SF_FORMAT_OPUS, Proc::SampleFormatF32, ReadAs::Floats, "Opus"},
    {SF_FORMAT_MPEG_LAYER_I, Proc::SampleFormatF32, ReadAs::Floats, "MPEG layer I"},
    {SF_FORMAT_MPEG_LAYER_II, Proc::SampleFormatF32, ReadAs::Floats, "MPEG layer II"},
    {SF_FORMAT_MPEG_LAYER_III, Proc::SampleFormatF32, ReadAs::Floats, "MP3"},
};

// libsndfile's reason for the last failure on `file` (null: the last failed open).
std::string Reason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    // Trailing periods and line ends go, so that the reason can close a longer message.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

} // namespace

// A file image in memory, read through libsndfile's virtual I/O.
struct SoundFileDecoder::MemoryImage {
    // Length reports this size to libsndfile, and Seek and Read take their bounds from it.
    std::vector<unsigned char> bytes;
    // Stays between 0 and the size of `bytes`: Seek clamps it and Read advances it by no more than
    // what is left.
    sf_count_t offset = 0;

    static sf_count_t Length(void* self) { return sf_count_t(Self(self).bytes.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        MemoryImage& image = Self(self);
        const sf_count_t base = whence == SEEK_CUR   ? image.offset
                                : whence == SEEK_END ? Length(self)
                                                     : 0;
        // A target outside the image stops at its nearest end. With 100 bytes, -8 from SEEK_END
        // gives 92, and 150 from the start gives 100; the returned offset tells libsndfile where
        // it landed.
        image.offset = std::clamp<sf_count_t>(base + offset, 0, Length(self));
        return image.offset;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        MemoryImage& image = Self(self);
        // At offset 92 of 100, a request for 16 bytes gets 8 and the next one gets 0, which
        // libsndfile takes as the end of the file.
        const sf_count_t n = std::min(count, Length(self) - image.offset);
        std::memcpy(out, image.bytes.data() + image.offset, std::size_t(n));
        image.offset += n;
        return n;
    }
    // The image is opened for reading only; libsndfile's table still wants a writer.
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return Self(self).offset; }
    static MemoryImage& Self(void* self) { return *static_cast<MemoryImage*>(self); }
};

std::unique_ptr<SoundFileDecoder> SoundFileDecoder::OpenFile(const std::string& path) {
    // Zeroed because libsndfile expects `format` to be 0 when it is to detect the format of a file
    // opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw PlayError("cannot open " + path + ": " + Reason(nullptr));
    }
    return Adopt(file, info, path, nullptr);
}

std::unique_ptr<SoundFileDecoder> SoundFileDecoder::OpenMemory(std::vector<unsigned char> image,
                                                               const std::string& name) {
    // On the heap, since libsndfile keeps the raw pointer passed below: moving the unique_ptr into
    // the decoder leaves the image at the same address.
    auto memory = std::make_unique<MemoryImage>();
    memory->bytes = std::move(image);
    // One table serves all images: its functions hold no state and find their image through the
    // user pointer.
    static SF_VIRTUAL_IO io = {&MemoryImage::Length, &MemoryImage::Seek, &MemoryImage::Read,
                               &MemoryImage::Write, &MemoryImage::Tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, memory.get());
    if (!file) {
        throw PlayError("cannot open " + name + ": " + Reason(nullptr));
    }
    return Adopt(file, info, name, std::move(memory));
}

std::unique_ptr<SoundFileDecoder> SoundFileDecoder::Adopt(SNDFILE* file, const SF_INFO& info,
                                                          const std::string& name,
                                                          std::unique_ptr<MemoryImage> memory) {
    // Owned from here, so that a refusal below closes the file.
    std::unique_ptr<SoundFileDecoder> decoder(new SoundFileDecoder(file, name, std::move(memory)));
    decoder->Describe(info.format, info.channels, info.samplerate);
    // SF_COUNT_MAX is libsndfile's mark for an unknown length. It becomes -1 here, which makes
    // Seek skip its upper bound.
    decoder->totalFrames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    decoder->seekable = info.seekable != 0;
    return decoder;
}

SoundFileDecoder::SoundFileDecoder(SNDFILE* file, const std::string& name,
                                   std::unique_ptr<MemoryImage> memory)
    : memory(std::move(memory)), file(file), name(name) {}

SoundFileDecoder::~SoundFileDecoder() {
    // Runs before the members are destroyed, so `memory` is still there if libsndfile calls back
    // into the image while closing.
    sf_close(file);
}

// Both checks come before any field is set, and they make the casts to unsigned types below
// lossless.
void SoundFileDecoder::Describe(int sfFormat, int channels, int sampleRate) {
    if (channels < int(MinChannels) || channels > int(MaxChannels)) {
        throw PlayError("cannot play " + name + ": it has " + std::to_string(channels) +
                        " channels, the plug-in plays " + std::to_string(MinChannels) + " to " +
                        std::to_string(MaxChannels));
    }
    if (sampleRate <= 0) {
        throw PlayError("cannot play " + name + ": its sample rate is " +
                        std::to_string(sampleRate) + " Hz");
    }
    // Drops the container and byte order, so 24-bit PCM in a WAV file and in an AIFF file reach
    // the same row.
    const int subtype = sfFormat & SF_FORMAT_SUBMASK;
    const EncodingRow* row = nullptr;
    for (const EncodingRow& candidate : EncodingRows) {
        if (candidate.subtype == subtype) {
            row = &candidate;
        }
    }
    format.sampleRate = std::uint32_t(sampleRate);
    format.channels = unsigned(channels);
    format.sampleFormat = row ? row->played : Proc::SampleFormatF32;
    readAs = row ? row->readAs : ReadAs::Floats;
    // An unlisted encoding has no name here, so its note gives libsndfile's subtype number in
    // decimal.
    if (!row) {
        conversionNote = "encoding " + std::to_string(subtype) + " plays as " + format.Row().name;
    } else if (row->name) {
        conversionNote = std::string(row->name) + " plays as " + format.Row().name;
    }
}

std::size_t SoundFileDecoder::Read(unsigned char* out, std::size_t frames) {
    sf_count_t got = 0;
    switch (readAs) {
    case ReadAs::ShortsHighByte:
        // libsndfile widens 8-bit samples to 16 bits exactly (sample × 256, centred on 0), so
        // the high byte is the signed 8-bit sample; flipping its top bit offsets it by 128.
        scratch.resize(frames * format.channels);
        got = sf_readf_short(file, scratch.data(), sf_count_t(frames));
        // Bounded by the frames decoded, not those asked for: at the end of the file the rest of
        // `out` is left as it was.
        for (std::size_t i = 0; i < std::size_t(got) * format.channels; ++i) {
            // An unsigned 8-bit 200 arrives as (200 - 128) × 256 = 18432; the shift gives 72
            // (0x48), and the flipped bit makes it 0xC8, 200 again. A signed -1 arrives as -256
            // and comes out as 127.
            out[i] = static_cast<unsigned char>((scratch[i] >> 8) ^ 0x80);
        }
        break;
    case ReadAs::Shorts:
        got = sf_readf_short(file, reinterpret_cast<short*>(out), sf_count_t(frames));
        break;
    case ReadAs::Ints:
        // libsndfile scales narrower samples up to the full 32 bits, so a 24-bit sample of 1
        // arrives as 256 and loudness is kept.
        got = sf_readf_int(file, reinterpret_cast<int*>(out), sf_count_t(frames));
        break;
    case ReadAs::Floats:
        got = sf_readf_float(file, reinterpret_cast<float*>(out), sf_count_t(frames));
        break;
    }
    // A short count alone is just the end of the file: with 300 frames left, asking for 1024
    // returns 300, then 0. Only the handle's error state tells a decoding failure from that.
    if (got < sf_count_t(frames) && sf_error(file) != SF_ERR_NO_ERROR) {
        throw PlayError("cannot decode " + name + ": " + Reason(file));
    }
    return std::size_t(std::max<sf_count_t>(got, 0));
}

void SoundFileDecoder::Seek(std::int64_t frame) {
    if (!seekable) {
        throw PlayError("cannot seek in " + name + ": libsndfile cannot seek in this file");
    }
    frame = std::max<std::int64_t>(frame, 0);
    if (totalFrames >= 0) {
        // The end itself is allowed: in a file of 1000 frames, a seek to 5000 goes to 1000, and
        // the next Read returns 0.
        frame = std::min(frame, totalFrames);
    }
    if (sf_seek(file, sf_count_t(frame), SEEK_SET) < 0) {
        throw PlayError("cannot seek in " + name + " to frame " + std::to_string(frame) + ": " +
                        Reason(file));
    }
}

} // namespace Kelbry::Play
