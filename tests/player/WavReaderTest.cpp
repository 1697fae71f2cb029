// The player's own WAV reader against FFmpeg's path on a table of files: the same format and
// channel mask, length, notes, tags, bytes, and frames after seeks and conversions; and the files
// it leaves to FFmpeg.
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TestAudioFiles.h"
#include "decode/ByteSource.h"
#include "decode/DecoderModule.h"
#include "decode/DemoSound.h"
#include "decode/FfmpegDecoder.h"
#include "decode/WavDecoder.h"
#include "output/WavFile.h"

namespace Kelbry::Play {
namespace {

using PlayTest::TempDir;
using Bytes = std::vector<unsigned char>;

// Low byte first, the order RIFF uses. Bits above the sixteenth are dropped.
void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}
// Low half first, so 44100 (0xAC44) is written as 44 AC 00 00.
void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Put64(Bytes& out, std::uint64_t value) {
    Put32(out, std::uint32_t(value));
    Put32(out, std::uint32_t(value >> 32));
}
// A chunk, padded to an even size.
Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    // The size counts the body without its pad byte: a body of 27 bytes says 27 but takes 8 + 27 +
    // 1 = 36 bytes in the file.
    Put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A WAVE file to build: its format chunk's fields, its data, and chunks before and after it.
struct WavSpec {
    unsigned code = 1; // 1 PCM, 3 float
    unsigned channels = 2;
    std::uint32_t rate = 44100;
    unsigned bits = 16;
    bool extensible = false;
    // Written only when `extensible` is set; a plain format chunk has no field for it.
    std::uint32_t mask = 0;
    unsigned validBits = 0; // 0: as `bits`
    // Sets how much data Samples makes: 3000 frames of 16-bit stereo are 12000 bytes.
    std::uint32_t frames = 3000;
    std::vector<Bytes> before; // chunks between the header and fmt
    std::vector<Bytes> after;  // chunks after data
    // Adds a ds64 chunk with the true sizes and fills both 32-bit size fields with ones.
    bool rf64 = false;
    // The file's first four characters. With `rf64` set, MakeWav turns the default into "RF64" and
    // writes any other value as it is.
    const char* riff = "RIFF";
};

// Returns a whole spec with the default length and no extra chunks, so assigning it wipes earlier
// changes: a case sets `frames`, `before` or `after` afterwards.
WavSpec Fmt(unsigned code, unsigned channels, std::uint32_t rate, unsigned bits,
            bool extensible = false, std::uint32_t mask = 0, unsigned validBits = 0) {
    WavSpec spec;
    spec.code = code;
    spec.channels = channels;
    spec.rate = rate;
    spec.bits = bits;
    spec.extensible = extensible;
    spec.mask = mask;
    spec.validBits = validBits;
    return spec;
}

Bytes FormatBody(const WavSpec& spec) {
    Bytes fmt;
    const unsigned blockAlign = spec.channels * spec.bits / 8;
    // 0xFFFE says that the real format code stands further on, at the head of the subformat
    // written below.
    Put16(fmt, spec.extensible ? 0xFFFE : spec.code);
    Put16(fmt, spec.channels);
    Put32(fmt, spec.rate);
    Put32(fmt, spec.rate * blockAlign);
    Put16(fmt, blockAlign);
    Put16(fmt, spec.bits);
    if (spec.extensible) {
        // The size of the extension that follows: 2 bytes of valid bits, 4 of mask and 16 of
        // subformat.
        Put16(fmt, 22);
        Put16(fmt, spec.validBits ? spec.validBits : spec.bits);
        Put32(fmt, spec.mask);
        Put16(fmt, spec.code);
        // These 14 bytes complete the 16-byte subformat that the code began; PCM and float differ
        // only in those first two bytes.
        for (unsigned char b :
             {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
            fmt.push_back(b);
        }
    }
    return fmt;
}

// Samples that use every bit: noise, with floats kept to the range -1 to 1.
Bytes Samples(const WavSpec& spec) {
    // Seeded from the spec alone, so a case has the same bytes in every run and a failure can be
    // repeated.
    std::mt19937 random(spec.channels * 1000 + spec.bits);
    const std::size_t samples = std::size_t(spec.frames) * spec.channels;
    Bytes data;
    std::uniform_real_distribution<double> level(-1.0, 1.0);
    for (std::size_t i = 0; i < samples; ++i) {
        // Floats are drawn as values, since random bits could also form NaNs and infinities.
        if (spec.code == 3 && spec.bits == 32) {
            const auto value = float(level(random));
            const auto* p = reinterpret_cast<const unsigned char*>(&value);
            data.insert(data.end(), p, p + 4);
        } else if (spec.code == 3) {
            const double value = level(random);
            const auto* p = reinterpret_cast<const unsigned char*>(&value);
            data.insert(data.end(), p, p + 8);
        } else {
            for (unsigned b = 0; b < spec.bits / 8; ++b) {
                data.push_back(static_cast<unsigned char>(random()));
            }
        }
    }
    return data;
}

// Lays the file out as magic, size, "WAVE", ds64 for RF64, the `before` chunks, fmt, data and the
// `after` chunks. The data comes in separately so that a case can alter it or give it a length
// that does not match `spec.frames`.
Bytes MakeWav(const WavSpec& spec, const Bytes& data) {
    Bytes body = Text("WAVE");
    // ds64 goes in ahead of the `before` chunks because RF64 wants it first after "WAVE".
    if (spec.rf64) {
        Bytes ds64;
        Put64(ds64, 0); // the RIFF size, which readers ignore
        Put64(ds64, data.size());
        Put64(ds64, spec.frames);
        Put32(ds64, 0);
        const Bytes chunk = Chunk("ds64", ds64);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    for (const Bytes& chunk : spec.before) {
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    const Bytes fmt = Chunk("fmt ", FormatBody(spec));
    body.insert(body.end(), fmt.begin(), fmt.end());
    Bytes dataChunk = Chunk("data", data);
    if (spec.rf64) {
        // Bytes 4 to 7 of the chunk are its size. All ones there send a reader to the 64-bit size
        // in ds64.
        std::memset(&dataChunk[4], 0xFF, 4);
    }
    body.insert(body.end(), dataChunk.begin(), dataChunk.end());
    for (const Bytes& chunk : spec.after) {
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    const char* magic = spec.rf64 && std::strcmp(spec.riff, "RIFF") == 0 ? "RF64" : spec.riff;
    Bytes file(magic, magic + 4);
    // The size leaves out the magic and itself. For the default spec it is 4 + 24 + 12008 = 12036,
    // in a file of 12044 bytes.
    Put32(file, spec.rf64 ? 0xFFFFFFFF : std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes MakeWav(const WavSpec& spec) {
    return MakeWav(spec, Samples(spec));
}

// A LIST INFO chunk of (four-character code, value) entries, each value NUL-terminated.
Bytes Info(const std::vector<std::pair<const char*, std::string>>& entries,
           const char* id = "LIST") {
    Bytes body = Text("INFO");
    for (const auto& [code, value] : entries) {
        Bytes text = Text(value);
        // The NUL counts in the entry's size: "Two  words" becomes 11 bytes, which Chunk then pads
        // to 12.
        text.push_back(0);
        const Bytes chunk = Chunk(code, text);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    return Chunk(id, body);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anything opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::unique_ptr<TrackDecoder> OpenWav(const std::string& path) {
    // The last argument opens FFmpeg's decoder of the same file when the reader needs one. It
    // holds its own copy of the path because it can be called after this function has returned.
    // The result is null for a file the reader refuses.
    return WavDecoder::Open(OpenFileBytes(path), path,
                            [path] { return FfmpegDecoder::OpenFile(path); });
}

// Reads until it has `frames` frames or the decoder gives none, so the result is shorter at the
// end of a track. The frame size is taken once, at the start: convert the decoder before calling
// this, not during it.
Bytes ReadFrames(TrackDecoder& decoder, std::size_t frames, std::size_t perRead) {
    Bytes all;
    const std::size_t frameBytes = decoder.Format().BytesPerFrame();
    Bytes buffer(perRead * frameBytes);
    while (frames > 0) {
        // The last read asks only for the rest: 300 frames by 128 are read as 128, 128 and 44.
        const std::size_t n = decoder.Read(buffer.data(), std::min(perRead, frames));
        if (n == 0) {
            break;
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n * frameBytes));
        frames -= n;
    }
    return all;
}

// Everything a track tells the player about itself, and all its samples, the same both ways.
void ExpectSameTrack(TrackDecoder& ours, TrackDecoder& ffmpeg) {
    const StreamFormat& a = ours.Format();
    const StreamFormat& b = ffmpeg.Format();
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.sampleFormat, b.sampleFormat);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.channelMask, b.channelMask);
    EXPECT_EQ(ours.TotalFrames(), ffmpeg.TotalFrames());
    EXPECT_EQ(ours.Seekable(), ffmpeg.Seekable());
    EXPECT_EQ(ours.Name(), ffmpeg.Name());
    EXPECT_EQ(ours.CodecName(), ffmpeg.CodecName());
    EXPECT_EQ(ours.ConversionNote(), ffmpeg.ConversionNote());
    EXPECT_EQ(ours.ConvertedFrom(), ffmpeg.ConvertedFrom());
    EXPECT_EQ(ours.Tags().title, ffmpeg.Tags().title);
    EXPECT_EQ(ours.Tags().artist, ffmpeg.Tags().artist);
    EXPECT_EQ(ours.Tags().album, ffmpeg.Tags().album);
    EXPECT_EQ(ours.Tags().track, ffmpeg.Tags().track);
    EXPECT_EQ(ours.Tags().date, ffmpeg.Tags().date);
    // Asks for 100 frames more than there should be, so that a reader running on past the end is
    // caught.
    const std::size_t all = std::size_t(ffmpeg.TotalFrames()) + 100;
    const Bytes want = ReadFrames(ffmpeg, all, 1000);
    // Without this, two decoders that both gave nothing would pass as equal.
    EXPECT_FALSE(want.empty());
    // The read size differs from the one used for FFmpeg, so block edges fall on different frames
    // and must not show in the bytes.
    EXPECT_TRUE(ReadFrames(ours, all, 777) == want) << "not the bytes FFmpeg decodes";
    // Compared after the full read, so that warnings raised while decoding are included.
    EXPECT_EQ(ours.TakeWarnings(), ffmpeg.TakeWarnings());
    // Seeks land on the same frame: before the start, inside, at and past the end.
    const std::int64_t total = ffmpeg.TotalFrames();
    // For 3000 frames these are 1000, 0, 1, 2999, 3000, 3100, -5 and 1501. FFmpeg's decoder sets
    // what a position outside the track means; the reader has only to agree with it.
    for (const std::int64_t to : {total / 3, std::int64_t(0), std::int64_t(1), total - 1, total,
                                  total + 100, std::int64_t(-5), total / 2 + 1}) {
        ours.Seek(to);
        ffmpeg.Seek(to);
        EXPECT_TRUE(ReadFrames(ours, 300, 128) == ReadFrames(ffmpeg, 300, 300))
            << "after a seek to frame " << to;
    }
}

// Used by both tables, the files taken and the files refused. `make` builds the file when the test
// runs, so listing the cases costs no sample data.
struct TakenCase {
    const char* name;
    std::function<Bytes()> make;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const TakenCase& c, std::ostream* out) {
    *out << c.name;
}

// A case's file: the default spec as `change` leaves it.
template <typename Change> std::function<Bytes()> spec(Change change) {
    // `change` is captured by value because the closure outlives this call. Each run starts from a
    // fresh default spec.
    return [change] {
        WavSpec s;
        change(s);
        return MakeWav(s);
    };
}

// Files the reader must open itself and give exactly as FFmpeg does. A new case belongs here only
// if both decoders can open it.
std::vector<TakenCase> TakenCases() {
    return {
        {"u8 mono 8 kHz", spec([](WavSpec& s) { s = Fmt(1, 1, 8000, 8); })},
        {"s16 stereo with INFO tags before the data", spec([](WavSpec& s) {
             s.before = {Info({{"INAM", "A title"},
                               {"IART", "An artist"},
                               {"IPRD", "An album"},
                               {"ITRK", "3/12"},
                               {"ICRD", "1999"}})};
         })},
        {"s16 stereo with odd-sized tags, lower case, after the data", spec([](WavSpec& s) {
             // The title comes twice, in a lower-case list and in a later one, and the reader must
             // settle on the one FFmpeg reports. IPRT stands here without ITRK; the two together
             // are refused.
             s.after = {Info({{"inam", "Odd"}, {"IART", "Two  words"}}, "list"),
                        Info({{"INAM", "The later title"}, {"IPRT", "7"}})};
         })},
        {"s16 stereo, odd chunks around", spec([](WavSpec& s) {
             // The 27-byte body tests the skipping of pad bytes: a reader that moved on by the
             // bare size would look for the next chunk one byte early.
             s.before = {Chunk("JUNK", Bytes(27, 0)), Chunk("fact", Bytes(4, 1))};
             s.after = {Chunk("cue ", Bytes(5, 0))};
         })},
        {"s24 stereo 96 kHz", spec([](WavSpec& s) { s = Fmt(1, 2, 96000, 24); })},
        {"s32 stereo 48 kHz", spec([](WavSpec& s) { s = Fmt(1, 2, 48000, 32); })},
        {"f32 5.1 48 kHz, extensible",
         spec([](WavSpec& s) { s = Fmt(3, 6, 48000, 32, true, 0x3F); })},
        {"f64 mono", spec([](WavSpec& s) { s = Fmt(3, 1, 44100, 64); })},
        {"s16 3 channels, extensible, a mask that fits",
         spec([](WavSpec& s) { s = Fmt(1, 3, 44100, 16, true, 0x7); })},
        {"s16 stereo, extensible, a mask that does not fit",
         spec([](WavSpec& s) { s = Fmt(1, 2, 44100, 16, true, 0x7); })},
        {"s24 7.1 192 kHz, extensible", spec([](WavSpec& s) {
             // The mask 0x63F has eight bits set, one for each channel. `frames` has to follow the
             // assignment, which replaces the whole spec.
             s = Fmt(1, 8, 192000, 24, true, 0x63F);
             s.frames = 20000;
         })},
        {"f64 stereo, extensible, no mask",
         spec([](WavSpec& s) { s = Fmt(3, 2, 44100, 64, true, 0); })},
        {"RF64 s16 stereo", spec([](WavSpec& s) { s.rf64 = true; })},
        {"the player's own render header, f32 7.1",
         [] {
             // The spec only shapes the samples here. The header comes from WavHeader, so this
             // checks that the player can read the files it renders.
             WavSpec s = Fmt(3, 8, 48000, 32);
             const Bytes data = Samples(s);
             Bytes file =
                 WavHeader(StreamFormat{48000, Proc::SampleFormatF32, 8, 0x63F}, data.size());
             file.insert(file.end(), data.begin(), data.end());
             return file;
         }},
        {"the player's own render header, u8 mono",
         [] {
             // One byte a frame makes 3000 bytes, an even size, so no pad byte has to be added
             // after the data.
             WavSpec s = Fmt(1, 1, 11025, 8);
             const Bytes data = Samples(s);
             Bytes file = WavHeader(StreamFormat{11025, Proc::SampleFormatU8, 1}, data.size());
             file.insert(file.end(), data.begin(), data.end());
             return file;
         }},
    };
}

// Holds no state: it gives the parameter a type of its own, so that this suite and
// WavReaderRefuses each run over their own table.
class WavReaderTakes : public testing::TestWithParam<TakenCase> {};

// `dir` is declared first so that it is destroyed last, after both decoders of the file in it.
TEST_P(WavReaderTakes, GivesWhatFfmpegGives) {
    TempDir dir;
    const std::string path = dir.Path("in.wav");
    WriteBytes(path, GetParam().make());
    const auto ours = OpenWav(path);
    ASSERT_TRUE(ours) << "the reader refused it";
    const auto ffmpeg = FfmpegDecoder::OpenFile(path);
    ExpectSameTrack(*ours, *ffmpeg);
}

INSTANTIATE_TEST_SUITE_P(Files, WavReaderTakes, testing::ValuesIn(TakenCases()));

// Files the reader leaves to FFmpeg, which reads them otherwise than plainly, or not at all.
std::vector<TakenCase> RefusedCases() {
    // Makes a file with `bytes` written over its samples from byte 1000, which is frame 250 of the
    // default spec. The sizes stay right, so only the pattern inside the data can make the reader
    // refuse.
    auto dataWith = [](const Bytes& bytes) {
        return [bytes] {
            WavSpec s;
            Bytes data = Samples(s);
            std::copy(bytes.begin(), bytes.end(), data.begin() + 1000);
            return MakeWav(s, data);
        };
    };
    return {
        {"12-bit PCM", spec([](WavSpec& s) { s.bits = 12; })},
        {"ADPCM", spec([](WavSpec& s) { s.code = 2; })},
        {"16-bit float", spec([](WavSpec& s) { s = Fmt(3, 2, 44100, 16); })},
        {"big-endian RIFX", spec([](WavSpec& s) { s.riff = "RIFX"; })},
        {"BW64", spec([](WavSpec& s) {
             // `rf64` brings the ds64 chunk and the sizes of all ones, while the magic stays
             // "BW64" because MakeWav replaces only "RIFF".
             s.rf64 = true;
             s.riff = "BW64";
         })},
        {"20 valid bits in 24", spec([](WavSpec& s) { s = Fmt(1, 2, 44100, 24, true, 0x3, 20); })},
        {"9 channels", spec([](WavSpec& s) { s.channels = 9; })},
        {"a rate of 1 MHz", spec([](WavSpec& s) { s.rate = 1000000; })},
        {"a rate of 800 Hz", spec([](WavSpec& s) { s.rate = 800; })},
        {"no frames", spec([](WavSpec& s) { s.frames = 0; })},
        {"ID3 tags", spec([](WavSpec& s) { s.after = {Chunk("id3 ", Text("ID3\x03"))}; })},
        {"broadcast tags", spec([](WavSpec& s) { s.before = {Chunk("bext", Bytes(602, 0))}; })},
        {"two data chunks", spec([](WavSpec& s) { s.after = {Chunk("data", Bytes(400, 0))}; })},
        {"IPRT and ITRK", spec([](WavSpec& s) {
             // Either of these entries alone is taken, as the tag cases in TakenCases show; only
             // the pair is left to FFmpeg.
             s.before = {Info({{"IPRT", "1"}, {"ITRK", "2"}})};
         })},
        {"an INFO entry past its list", spec([](WavSpec& s) {
             Bytes info = Info({{"INAM", "x"}});
             // The list's header takes bytes 0 to 11 and the entry's code 12 to 15, so 16 is the
             // low byte of the entry's size. It was 2, for "x" and its NUL, and those are the only
             // bytes left in the list.
             info[16] = 40; // the entry's size
             s.before = {info};
         })},
        {"a DTS sync word", dataWith({0x7F, 0xFE, 0x80, 0x01})},
        {"an IEC 61937 preamble", dataWith({0x72, 0xF8, 0x1F, 0x4E})},
        {"the data cut short",
         [] {
             Bytes file = MakeWav(WavSpec{});
             // The data chunk still claims 12000 bytes, but 11900 are there.
             file.resize(file.size() - 100);
             return file;
         }},
        {"a partial last frame",
         [] {
             WavSpec s;
             Bytes data = Samples(s);
             // 12001 bytes are 3000 frames of 4 bytes and one over. The chunk itself is sound,
             // with a matching size and a pad byte.
             data.push_back(0);
             return MakeWav(s, data);
         }},
        {"not a WAVE file",
         [] { return Text("fLaC and then some more bytes to be long enough."); }},
    };
}

class WavReaderRefuses : public testing::TestWithParam<TakenCase> {};

// FFmpeg is not asked here, so a case may also be a file that it cannot read.
TEST_P(WavReaderRefuses, LeavesItToFfmpeg) {
    TempDir dir;
    const std::string path = dir.Path("in.wav");
    WriteBytes(path, GetParam().make());
    EXPECT_FALSE(OpenWav(path)) << "the reader took it";
}

INSTANTIATE_TEST_SUITE_P(Files, WavReaderRefuses, testing::ValuesIn(RefusedCases()));

TEST(WavReader, TheDemoInMemoryIsTheSame) {
    // The name is compared too, so both decoders get the same one. The null opener will do because
    // nothing in this test converts.
    const auto ours = WavDecoder::Open(MemoryBytes(MakeDemoWav()), "the demo", nullptr);
    ASSERT_TRUE(ours);
    const auto ffmpeg = FfmpegDecoder::OpenMemory(MakeDemoWav(), "the demo");
    ExpectSameTrack(*ours, *ffmpeg);
}

// A conversion goes through FFmpeg's decoder of the same file, from where the reader had got to.
TEST(WavReader, ConvertsAsFfmpegDoesFromWhereItIs) {
    TempDir dir;
    const std::string path = dir.Path("in.wav");
    WavSpec spec;
    spec.frames = 20000;
    WriteBytes(path, MakeWav(spec));
    // The first target changes the rate and the sample format, the second the sample format and
    // the channel count.
    const StreamFormat targets[] = {{48000, Proc::SampleFormatF32, 2},
                                    {44100, Proc::SampleFormatS32, 1}};
    for (const StreamFormat& target : targets) {
        // -1 stands for no seek, so the conversion starts at the beginning of the track.
        for (const std::int64_t seek : {std::int64_t(-1), std::int64_t(4321)}) {
            // Both decoders are opened anew for each pairing, since a conversion changes the
            // decoder it is made on.
            const auto ours = OpenWav(path);
            const auto ffmpeg = FfmpegDecoder::OpenFile(path);
            if (seek >= 0) {
                ours->Seek(seek);
                ffmpeg->Seek(seek);
            }
            ours->ConvertTo(target);
            ffmpeg->ConvertTo(target);
            EXPECT_TRUE(ours->Format() == target);
            EXPECT_EQ(ours->ConversionNote(), ffmpeg->ConversionNote());
            EXPECT_EQ(ours->ConvertedFrom(), ffmpeg->ConvertedFrom());
            EXPECT_EQ(ours->TotalFrames(), ffmpeg->TotalFrames());
            // 20000 frames become about 21770 at 48 kHz, so asking for 100000 reads both to the
            // end and compares the tail of the conversion as well.
            EXPECT_TRUE(ReadFrames(*ours, 100000, 1000) == ReadFrames(*ffmpeg, 100000, 1000))
                << target.Describe() << ", from frame " << seek;
        }
    }
}

// A file that shrinks while it plays: what was there, then a warning that it is damaged and one
// that it ends early.
TEST(WavReader, AFileCutShortWhilePlayingGivesWhatIsLeftAndWarns) {
    TempDir dir;
    const std::string path = dir.Path("in.wav");
    WavSpec spec;
    spec.frames = 100000;
    const Bytes data = Samples(spec);
    const Bytes file = MakeWav(spec, data);
    WriteBytes(path, file);
    const auto ours = OpenWav(path);
    ASSERT_TRUE(ours);
    // Holds because nothing follows the data: there are no later chunks, and 400000 bytes need no
    // pad.
    const std::size_t dataAt = file.size() - data.size();
    const std::size_t cut = dataAt + 200001; // 50000 frames and a byte
    // The cut comes after the opening, since a file that is already short is refused.
    ASSERT_EQ(truncate(path.c_str(), off_t(cut)), 0);
    // The odd byte at the cut is not a whole frame and must not be handed out.
    EXPECT_TRUE(ReadFrames(*ours, 200000, 1024) == Bytes(data.begin(), data.begin() + 200000));
    // The time in the first warning is where the data stops: 50000 / 44100 is about 1.13 s.
    EXPECT_EQ(ours->TakeWarnings(),
              (std::vector<std::string>{
                  path + " is damaged or cut short near 1.1 s: playing what can be decoded",
                  path + " ends early, after 50000 of its 100000 frames: the file looks cut "
                         "short"}));
    // What is left still seeks and plays.
    ours->Seek(49000);
    // 5000 frames are asked for, but only the 1000 from 49000 to 50000 are left.
    EXPECT_TRUE(ReadFrames(*ours, 5000, 1000) ==
                Bytes(data.begin() + 49000 * 4, data.begin() + 200000));
}

// The module: missing, not a module, and the one built beside the player.
TEST(DecoderModule, LoadsOrSaysWhyNot) {
    TempDir dir;
    const std::string missing = dir.Path("kelbry-play-ffmpeg.so");
    try {
        LoadFfmpegModule({missing, dir.Path("other.so")});
        // Reached only if nothing was thrown; without it a load that succeeded would pass
        // unnoticed.
        ADD_FAILURE() << "a missing module loaded";
    } catch (const PlayError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "FFmpeg's decoder module, which plays every file but plain WAV, is missing: it "
                  "is neither at " +
                      missing + " nor at " + dir.Path("other.so"));
    }
    // The path that was missing now holds a file, so the search finds it and the failure moves on
    // to the loading.
    WriteBytes(missing, Text("not a library"));
    try {
        LoadFfmpegModule({missing});
        ADD_FAILURE() << "a file of text loaded";
    } catch (const PlayError& e) {
        // Only the start of the message is fixed here; the reason after the path is left open.
        EXPECT_NE(std::string(e.what()).find("cannot be loaded: " + missing), std::string::npos)
            << e.what();
    }
    // The first path does not exist, so the load has to go on to the second, and the failures
    // above must not stand in its way.
    const FfmpegModuleEntry& entry = LoadFfmpegModule({dir.Path("none.so"), KELBRY_FFMPEG_MODULE});
    EXPECT_NE(entry.libraryVersions().find("libavcodec "), std::string::npos);
    try {
        // The error is raised behind the module's entry and must still arrive here as a PlayError.
        entry.openFile(dir.Path("none.flac"));
        ADD_FAILURE() << "a missing file opened";
    } catch (const PlayError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot open " + dir.Path("none.flac") + ": No such file or directory");
    }
}

} // namespace
} // namespace Kelbry::Play
