// The rendered file: WAV headers that standard readers take in every stream format (RF64 past
// 4 GiB, the channel mask), and which of the device's frames go into the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TestAudioFiles.h"
#include "decode/StreamExtent.h"
#include "output/RenderFileWriter.h"
#include "output/RenderTrim.h"
#include "output/WavFile.h"

namespace Kelbry::Play {
namespace {

using PlayTest::ReadWavData;
using PlayTest::TempDir;

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(WavHeader, EveryStreamFormatReadsBackThroughLibsndfile) {
    struct Row {
        StreamFormat format;
        int subtype;
    };
    const Row rows[] = {
        {{11025, Proc::SampleFormatU8, 1}, SF_FORMAT_PCM_U8},
        {{44100, Proc::SampleFormatS16, 2}, SF_FORMAT_PCM_16},
        {{48000, Proc::SampleFormatS16, 6}, SF_FORMAT_PCM_16},
        {{96000, Proc::SampleFormatS32, 2}, SF_FORMAT_PCM_32},
        {{22050, Proc::SampleFormatF32, 1}, SF_FORMAT_FLOAT},
        {{8000, Proc::SampleFormatF32, 8}, SF_FORMAT_FLOAT},
        {{8000, Proc::SampleFormatU8, 3}, SF_FORMAT_PCM_U8}, // odd data size: padded
    };
    TempDir dir;
    for (const Row& row : rows) {
        const std::uint64_t frames = 333;
        std::vector<unsigned char> data(frames * row.format.BytesPerFrame());
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        if (row.format.Row().isFloat) {
            for (std::size_t i = 0; i < data.size(); i += 4) {
                const float v = float(i % 200) / 400.0f - 0.25f;
                std::memcpy(&data[i], &v, 4);
            }
        }
        std::vector<unsigned char> file = WavHeader(row.format, data.size());
        file.insert(file.end(), data.begin(), data.end());
        if (data.size() & 1) {
            file.push_back(0);
        }
        const std::string path = dir.Path("h.wav");
        WriteBytes(path, file);

        const auto wav = ReadWavData(path);
        SCOPED_TRACE(row.format.Row().name + std::string(" x") +
                     std::to_string(row.format.channels));
        EXPECT_EQ(wav.info.format & SF_FORMAT_SUBMASK, row.subtype);
        EXPECT_EQ(wav.info.channels, int(row.format.channels));
        EXPECT_EQ(wav.info.samplerate, int(row.format.sampleRate));
        EXPECT_EQ(wav.info.frames, sf_count_t(frames));
        EXPECT_EQ(wav.bytes.size(), data.size());
        EXPECT_EQ(wav.bytes, data);
    }
}

// Past 4 GiB the header is RF64, of the same length, which libsndfile and ffprobe read: a sparse
// file with a 5 GiB data chunk reads back with every frame counted.
TEST(WavHeader, BecomesRf64InPlacePastFourGigabytes) {
    const StreamFormat format{48000, Proc::SampleFormatS16, 2};
    const std::uint64_t dataBytes = 5ull << 30;
    const std::vector<unsigned char> header = WavHeader(format, dataBytes);
    ASSERT_EQ(header.size(), WavHeader(format, 0).size());
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    const std::vector<unsigned char> below = WavHeader(format, 0xFFFFFF00ull);
    EXPECT_EQ(std::string(below.begin(), below.begin() + 4), "RIFF");

    TempDir dir;
    const std::string path = dir.Path("big.wav");
    WriteBytes(path, header);
    ASSERT_EQ(truncate(path.c_str(), off_t(header.size() + dataBytes)), 0);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, sf_count_t(dataBytes / 4));
    sf_close(file);
}

// The channel mask of a WAVE_FORMAT_EXTENSIBLE header is the stream's.
TEST(WavHeader, CarriesTheChannelMask) {
    StreamFormat format{48000, Proc::SampleFormatS16, 6};
    format.channelMask = 0x3F;
    TempDir dir;
    const std::string path = dir.Path("51.wav");
    std::vector<unsigned char> file = WavHeader(format, 12);
    file.resize(file.size() + 12, 0);
    WriteBytes(path, file);
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    int map[6] = {};
    ASSERT_EQ(sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
    sf_close(in);
    const int want[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                         SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    EXPECT_TRUE(std::equal(map, map + 6, want));
}

// A writer that keeps what it is given in memory, able to shorten (WAV) or not (FLAC).
class MemoryWriter final : public RenderFileWriter {
public:
    explicit MemoryWriter(bool shortens) : shortens(shortens) {}
    void Write(const unsigned char* frames, std::uint64_t count) override {
        bytes.insert(bytes.end(), frames, frames + count);
    }
    void Checkpoint() override {}
    bool CanShorten() const override { return shortens; }
    void Shorten(std::uint64_t frames) override {
        ASSERT_TRUE(shortens);
        bytes.resize(std::min<std::size_t>(bytes.size(), frames));
    }
    void Finish() override {}
    std::uint64_t Frames() const override { return bytes.size(); }
    std::vector<unsigned char> bytes;

private:
    const bool shortens;
};

// Streams are 8-bit mono (one byte a frame, silence 0x80), written as text: '.' is silence.
std::vector<unsigned char> Frames(const std::string& text) {
    std::vector<unsigned char> out;
    for (char c : text) {
        out.push_back(c == '.' ? 0x80 : static_cast<unsigned char>(c));
    }
    return out;
}

struct TrimCase {
    const char* name;
    std::string stream;              // what the renderer took
    std::vector<std::string> device; // what the device wrote, read by read
    bool complete;
    std::uint64_t played;
    std::string file; // what the render must hold
};

// The render holds the stream's frames, silence included, whatever silence the device added
// before and after, in pieces of any size; cut short, it keeps what the device played.
TEST(RenderTrim, KeepsTheStreamWithItsOwnSilence) {
    const TrimCase cases[] = {
        {"PaddedWithSilence", "..ab..", {"....", "..ab", "......"}, true, 6, "..ab.."},
        {"NoDeviceSilence", "ab", {"ab"}, true, 2, "ab"},
        {"AllSilent", "....", {"........."}, true, 4, "...."},
        {"PauseInTheMiddle", "a.b.", {"...a", ".....", "b..."}, true, 4, "a.....b."},
        {"SoundAcrossReads", ".abc.", {"..", ".a", "b", "c..", "..."}, true, 5, ".abc."},
        {"CutShortKeepsWhatPlayed", "..abc..", {"....ab", "c."}, false, 5, "..abc."},
        {"CutShortDropsTheSilenceOfTheStop", "..abc", {"....ab", "c...."}, false, 5, "..abc"},
        {"CutBeforeAnySound", "....ab", {"......"}, false, 3, "..."},
    };
    for (bool shortens : {true, false}) {
        for (const TrimCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (shortens ? " (WAV)" : " (FLAC)"));
            MemoryWriter writer(shortens);
            StreamExtent extent;
            const std::vector<unsigned char> stream = Frames(c.stream);
            // The renderer takes the whole stream before the device plays its sound.
            extent.Add(stream.size(), FindSound(stream.data(), stream.size(), 1, 0x80));
            RenderTrim trim(writer, {8000, Proc::SampleFormatU8, 1}, [&] { return extent; });
            for (const std::string& piece : c.device) {
                const std::vector<unsigned char> bytes = Frames(piece);
                trim.Take(bytes.data(), bytes.size());
            }
            EXPECT_EQ(trim.Finish(c.complete, c.played), c.file.size());
            EXPECT_EQ(writer.bytes, Frames(c.file));
        }
    }
}

// Before the stream sounds, the file never holds more leading silence than the renderer has
// taken: a crash then leaves no silence the stream did not have.
TEST(RenderTrim, WritesLeadingSilenceOnlyAsTheStreamHasIt) {
    MemoryWriter writer(true);
    StreamExtent extent;
    RenderTrim trim(writer, {8000, Proc::SampleFormatU8, 1}, [&] { return extent; });
    const std::vector<unsigned char> silence = Frames("........");
    trim.Take(silence.data(), silence.size());
    EXPECT_EQ(writer.Frames(), 0u); // nothing taken by the renderer yet
    extent.Add(3, {});
    trim.Take(silence.data(), 1);
    EXPECT_EQ(writer.Frames(), 3u);
}

} // namespace
} // namespace Kelbry::Play
