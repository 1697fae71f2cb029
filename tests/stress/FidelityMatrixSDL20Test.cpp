// End to end through real SDL on its disk driver: every sample format, channel count and rate,
// chunked from one frame up to three halves of the ring and with a moment without data, must come
// out byte for byte, once and in order, between silences; and the transport (pause, seek, volume,
// a second stream) changes only what it should. SDL is called here only to compute what its mixer
// makes of a scaled sample.
#include <ostream>
#include <sstream>

#include <SDL.h>
#include <gtest/gtest.h>

#include "DiskDevice.h"
#include "ProofHost.h"

using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t FormatIndexes[] = {0, 1, 2, 3};
constexpr std::uint8_t ChannelCounts[] = {1, 2, 6, 8};
constexpr std::uint32_t Rates[] = {8000, 11025, 44100, 48000, 96000, 192000};

struct MatrixRow {
    Format format;
    unsigned rotation; // where the row's chunk schedule starts
};

void PrintTo(const MatrixRow& row, std::ostream* out) {
    *out << row.format.Name();
}

std::vector<MatrixRow> AllRows() {
    std::vector<MatrixRow> rows;
    for (std::int32_t index : FormatIndexes) {
        for (std::uint8_t channels : ChannelCounts) {
            for (std::uint32_t rate : Rates) {
                rows.push_back({{rate, index, channels}, unsigned(rows.size())});
            }
        }
    }
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<MatrixRow>& info) {
    return info.param.format.Name();
}

class Fidelity : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(Fidelity, EveryByteComesOutOnceInOrderBetweenSilences) {
    const Format format = GetParam().format;
    DiskDevice disk(0);
    ProofHost host(format, format.rate * 5 / 2,
                   VariedChunkFrames(format.rate, GetParam().rotation));
    // The provider has nothing for a moment mid-stream: the data after the gap must go on on the
    // frame grid, wherever the gap left the fill.
    host.provider.AddGap(format.rate * 13 / 10, 2);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    // The end is told only once the clock, and so the cursor, has passed the last byte.
    EXPECT_GE(host.positionAtEnd, host.FrameTime(host.frames) - 1);
    host.Release();
    EXPECT_EQ(
        CheckStream(disk.Read(), format.Silence(), format.FrameBytes(), 0, host.StreamBytes()), "");
}

INSTANTIATE_TEST_SUITE_P(Matrix, Fidelity, ::testing::ValuesIn(AllRows()), RowName);

// The transport rows run at the device's own pace (about real time), so that "how much old audio
// came out after a seek" means what a listener would hear.
constexpr int RealTime = -1;
// The disk driver writes through stdio, which holds back up to this many bytes of small blocks:
// the file's size at a moment may lag what the device has played by as much.
constexpr std::uint64_t FileBufferBytes = 4096;

std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
    return info.param.Name();
}

// Bytes per device block: the renderer opens blocks of at most 1024 frames and 1/8 s.
std::uint64_t BlockBytes(const Format& format) {
    unsigned frames = 1;
    while (frames * 2 <= 1024 && frames * 2 <= format.rate / 8) {
        frames *= 2;
    }
    return std::uint64_t(frames) * format.FrameBytes();
}

std::uint64_t BytesPerSecond(const Format& format) {
    return std::uint64_t(format.rate) * format.FrameBytes();
}

bool PlayedFor(ProofHost& host, long long microseconds) {
    return WaitUntil([&] { return host.renderer->GetCurrentPosition() >= microseconds; }, 10s);
}

class PauseResume : public ::testing::TestWithParam<Format> {};

TEST_P(PauseResume, InsertsOnlySilenceAndFreezesTheClock) {
    const Format format = GetParam();
    DiskDevice disk(RealTime);
    ProofHost host(format, format.rate * 2, VariedChunkFrames(format.rate, 3));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(PlayedFor(host, 400000));
    host.renderer->Stop();
    EXPECT_FALSE(host.renderer->IsPlaying());
    const long long paused = host.renderer->GetCurrentPosition();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), paused);
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(
        CheckStream(disk.Read(), format.Silence(), format.FrameBytes(), 0, host.StreamBytes()), "");
}

INSTANTIATE_TEST_SUITE_P(Transport, PauseResume,
                         ::testing::Values(Format{11025, 0, 1}, Format{48000, 2, 6},
                                           Format{192000, 3, 8}),
                         FormatName);

// A seek as a careful host makes it: hold the decoder, tell the renderer, move the decoder.
void Seek(ProofHost& host, std::uint64_t frame) {
    host.provider.Hold(true);
    host.renderer->SetStartingPosition(host.FrameTime(frame));
    host.provider.SeekTo(frame);
    host.provider.Hold(false);
}

class SeekWhilePaused : public ::testing::TestWithParam<Format> {};

TEST_P(SeekWhilePaused, PlaysTheNewDataWholeFromTheNextStart) {
    const Format format = GetParam();
    DiskDevice disk(RealTime);
    ProofHost host(format, format.rate * 3, VariedChunkFrames(format.rate, 5));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(PlayedFor(host, 300000));
    host.renderer->Stop();
    const std::uint64_t target = format.rate * 2 + 3;
    Seek(host, target);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), host.FrameTime(target));
    std::this_thread::sleep_for(200ms);
    const std::uint64_t mark = disk.Size();
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    const SeekCapture result =
        CheckSeekedStream(disk.Read(), format.Silence(), format.FrameBytes(),
                          target * format.FrameBytes(), host.StreamBytes(), mark);
    EXPECT_EQ(result.error, "");
    EXPECT_GT(result.oldBytes, 0u);
    EXPECT_LE(result.oldBytesAfterMark, FileBufferBytes);
}

INSTANTIATE_TEST_SUITE_P(Transport, SeekWhilePaused,
                         ::testing::Values(Format{8000, 0, 2}, Format{96000, 3, 6}), FormatName);

class SeekWhilePlaying : public ::testing::TestWithParam<Format> {};

TEST_P(SeekWhilePlaying, SwitchesToTheNewDataWithinARefillPeriod) {
    const Format format = GetParam();
    DiskDevice disk(RealTime);
    ProofHost host(format, format.rate * 3, VariedChunkFrames(format.rate, 7));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(PlayedFor(host, 700000)); // the cursor in the second half
    const std::uint64_t target = format.rate * 2 + 1;
    const std::uint64_t mark = disk.Size();
    Seek(host, target);
    const long long atSeek = host.renderer->GetCurrentPosition();
    EXPECT_GE(atSeek, host.FrameTime(target));
    EXPECT_LT(atSeek, host.FrameTime(target) + 200000);
    ASSERT_TRUE(host.WaitForEnd());
    EXPECT_TRUE(host.renderer->IsPlaying());
    host.Release();
    const SeekCapture result =
        CheckSeekedStream(disk.Read(), format.Silence(), format.FrameBytes(),
                          target * format.FrameBytes(), host.StreamBytes(), mark);
    EXPECT_EQ(result.error, "");
    // About 150 ms of old output once the seek is made, give or take the block being written.
    EXPECT_LE(result.oldBytesAfterMark,
              BytesPerSecond(format) * 150 / 1000 + BlockBytes(format) + FileBufferBytes);
}

INSTANTIATE_TEST_SUITE_P(Transport, SeekWhilePlaying,
                         ::testing::Values(Format{11025, 0, 1}, Format{44100, 1, 8},
                                           Format{192000, 2, 2}),
                         FormatName);

// The stream as SDL's mixer scales it at `mixVolume`, sample by sample, into silence.
std::vector<unsigned char> Scaled(const Format& format, std::uint64_t bytes, int mixVolume) {
    static const SDL_AudioFormat SdlFormats[] = {AUDIO_U8, AUDIO_S16LSB, AUDIO_S32LSB,
                                                 AUDIO_F32LSB};
    std::vector<unsigned char> source(bytes);
    for (std::uint64_t i = 0; i < bytes; ++i) {
        source[i] = StreamByte(i);
    }
    std::vector<unsigned char> out(bytes, format.Silence());
    SDL_MixAudioFormat(out.data(), source.data(), SdlFormats[format.index], Uint32(bytes),
                       mixVolume);
    return out;
}

// Reads `capture` as silence, the stream at full volume up to a frame where the volume changed,
// the rest of the stream as `scaled`, then silence. Whole silent frames (an underrun) may come
// between frames of the stream. Returns what is wrong, or an empty string.
std::string CheckVolumeChange(const std::vector<unsigned char>& capture, const Format& format,
                              const std::vector<unsigned char>& scaled,
                              std::uint64_t* fullVolumeFrames) {
    const unsigned frameBytes = format.FrameBytes();
    const std::uint64_t frames = scaled.size() / frameBytes;
    std::size_t p = 0;
    while (p < capture.size() && capture[p] == format.Silence()) {
        ++p;
    }
    std::uint64_t frame = 0;
    bool switched = false;
    *fullVolumeFrames = 0;
    auto frameIs = [&](std::size_t at, auto byteOf) {
        for (unsigned k = 0; k < frameBytes; ++k) {
            if (capture[at + k] != byteOf(k)) {
                return false;
            }
        }
        return true;
    };
    for (; frame < frames && p + frameBytes <= capture.size(); p += frameBytes) {
        const std::uint64_t first = frame * frameBytes;
        if (frameIs(p, [&](unsigned) { return format.Silence(); })) {
            continue;
        }
        if (!switched && frameIs(p, [&](unsigned k) { return StreamByte(first + k); })) {
            ++*fullVolumeFrames;
            ++frame;
            continue;
        }
        switched = true;
        if (!frameIs(p, [&](unsigned k) { return scaled[first + k]; })) {
            std::ostringstream error;
            error << "capture byte " << p << ": frame " << frame
                  << " is neither silence nor the stream at the volume of its place";
            return error.str();
        }
        ++frame;
    }
    if (frame != frames) {
        return "the capture holds " + std::to_string(frame) + " of " + std::to_string(frames) +
               " frames";
    }
    for (; p < capture.size(); ++p) {
        if (capture[p] != format.Silence()) {
            return "sound after the end of the stream at capture byte " + std::to_string(p);
        }
    }
    return {};
}

class VolumeChange : public ::testing::TestWithParam<Format> {};

TEST_P(VolumeChange, ScalesTheRestOfTheStreamAsSdlMixes) {
    const Format format = GetParam();
    DiskDevice disk(RealTime);
    ProofHost host(format, format.rate * 3 / 2, VariedChunkFrames(format.rate, 2));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(PlayedFor(host, 300000));
    host.control->SetVolume(50);
    EXPECT_EQ(host.control->GetVolume(), 50);
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    // 50 on the host's scale is 64 on SDL's: half of SDL_MIX_MAXVOLUME.
    const std::vector<unsigned char> scaled = Scaled(format, host.StreamBytes(), 64);
    std::uint64_t fullVolumeFrames = 0;
    EXPECT_EQ(CheckVolumeChange(disk.Read(), format, scaled, &fullVolumeFrames), "");
    // The change landed while the stream played, not before it or after its end.
    EXPECT_GE(fullVolumeFrames, format.rate / 4);
    EXPECT_LT(fullVolumeFrames, host.frames);
}

INSTANTIATE_TEST_SUITE_P(Transport, VolumeChange,
                         ::testing::Values(Format{22050, 0, 2}, Format{44100, 1, 2},
                                           Format{48000, 2, 1}, Format{96000, 3, 6}),
                         FormatName);

struct StreamPair {
    Format first;
    Format second;
};

void PrintTo(const StreamPair& pair, std::ostream* out) {
    *out << pair.first.Name() << "_then_" << pair.second.Name();
}

class SecondStream : public ::testing::TestWithParam<StreamPair> {};

TEST_P(SecondStream, InitializeWhilePlayingEndsTheFirstAndPlaysTheSecondWhole) {
    const StreamPair pair = GetParam();
    DiskDevice disk(0);
    ProofHost host(pair.first, pair.first.rate * 10, VariedChunkFrames(pair.first.rate, 1));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(PlayedFor(host, 200000));
    const std::uint64_t secondFrames = pair.second.rate * 2;
    StreamProvider second(pair.second, secondFrames, VariedChunkFrames(pair.second.rate, 4));
    RecordingListener secondListener;
    std::atomic<bool> secondEnded{false};
    secondListener.SetHook([&](int) {
        if (second.FramesServed() == secondFrames) {
            secondEnded = true;
        }
    });
    ASSERT_TRUE(host.renderer->Initialize(&second, &secondListener));
    EXPECT_FALSE(host.renderer->IsPlaying());
    const int firstCalls = host.provider.Calls();
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return secondEnded.load(); }, 30s));
    EXPECT_EQ(host.provider.Calls(), firstCalls); // the first provider is never asked again
    EXPECT_EQ(host.listener.Calls(), 0);
    host.Release();
    // The second stream opened a device of its own, which started the capture afresh.
    EXPECT_EQ(CheckStream(disk.Read(), pair.second.Silence(), pair.second.FrameBytes(), 0,
                          secondFrames * pair.second.FrameBytes()),
              "");
}

INSTANTIATE_TEST_SUITE_P(Transport, SecondStream,
                         ::testing::Values(StreamPair{{8000, 0, 1}, {96000, 3, 8}},
                                           StreamPair{{192000, 2, 6}, {11025, 1, 2}}),
                         [](const ::testing::TestParamInfo<StreamPair>& info) {
                             return info.param.first.Name() + "_then_" + info.param.second.Name();
                         });

} // namespace
