// The WAV writer: headers that standard readers take in every stream format, and the trimming
// of the silence SDL's disk driver wrote before the first sound and after the last.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "TestAudioFiles.h"
#include "WavFile.h"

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

TEST(WavHeader, RefusesDataBeyondFourGigabytes) {
    EXPECT_THROW(WavHeader({48000, Proc::SampleFormatS16, 2}, 0xFFFFFFF0ull), PlayError);
    EXPECT_NO_THROW(WavHeader({48000, Proc::SampleFormatS16, 2}, 0xFFFFFF00ull));
}

TEST(FindSoundRange, KeepsWholeFramesFromTheFirstSoundToTheLast) {
    // Frames of 2 bytes, silence 0x80; each string is the file, '.' silence, 'x' sound.
    struct Row {
        const char* bytes;
        std::uint64_t begin, end;
    };
    const Row rows[] = {
        {"....xx....", 4, 6}, {"xx", 0, 2}, {"...x..", 2, 4}, // a sound byte's whole frame
        {"..x.x.x...", 2, 8},                                 // silence between sounds stays
        {"......", 0, 0},     {"", 0, 0},   {"x", 0, 1},      // a partial last frame is kept
    };
    TempDir dir;
    for (const Row& row : rows) {
        std::vector<unsigned char> bytes;
        for (const char* b = row.bytes; *b; ++b) {
            bytes.push_back(*b == 'x' ? 0x17 : 0x80);
        }
        WriteBytes(dir.Path("raw"), bytes);
        std::FILE* file = std::fopen(dir.Path("raw").c_str(), "rb");
        ASSERT_TRUE(file);
        const ByteRange range = FindSoundRange(file, bytes.size(), 2, 0x80);
        std::fclose(file);
        EXPECT_EQ(range.begin, row.begin) << row.bytes;
        EXPECT_EQ(range.end, row.end) << row.bytes;
    }
}

TEST(FindSoundRange, FindsSoundFarFromBothEndsOfALargeFile) {
    // More than one read buffer of silence on each side.
    std::vector<unsigned char> bytes(300000, 0);
    bytes[100001] = 5;
    bytes[200000] = 6;
    TempDir dir;
    WriteBytes(dir.Path("raw"), bytes);
    std::FILE* file = std::fopen(dir.Path("raw").c_str(), "rb");
    ASSERT_TRUE(file);
    const ByteRange range = FindSoundRange(file, bytes.size(), 4, 0);
    std::fclose(file);
    EXPECT_EQ(range.begin, 100000u);
    EXPECT_EQ(range.end, 200004u);
}

TEST(WriteTrimmedWav, KeepsTheFramesBetweenTheSilence) {
    TempDir dir;
    const StreamFormat format{8000, Proc::SampleFormatU8, 2};
    // Unsigned 8-bit: silence is 0x80, and 0x00 is sound (full negative scale).
    const std::vector<unsigned char> sound = {0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x90, 0x80};
    // Three silent frames before, five after.
    std::vector<unsigned char> raw(6 + sound.size() + 10, 0x80);
    std::copy(sound.begin(), sound.end(), raw.begin() + 6);
    WriteBytes(dir.Path("in.raw"), raw);

    EXPECT_EQ(WriteTrimmedWav(dir.Path("in.raw"), dir.Path("out.wav"), format), 4u);
    const auto wav = ReadWavData(dir.Path("out.wav"));
    EXPECT_EQ(wav.bytes, sound);
    EXPECT_EQ(wav.info.frames, 4);
}

TEST(WriteTrimmedWav, NamesTheFileThatCannotBeWritten) {
    TempDir dir;
    WriteBytes(dir.Path("in.raw"), std::vector<unsigned char>(64, 1));
    try {
        WriteTrimmedWav(dir.Path("in.raw"), dir.Path("none/out.wav"),
                        {8000, Proc::SampleFormatS16, 1});
        ADD_FAILURE() << "no error";
    } catch (const PlayError& e) {
        EXPECT_NE(std::string(e.what()).find("none/out.wav"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace Kelbry::Play
