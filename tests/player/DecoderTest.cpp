// Decoding for the player: libsndfile's encodings delivered in the plug-in's formats, and the
// decode-ahead provider's chunks, in order, across seeks, while the renderer's thread reads.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestAudioFiles.h"
#include "decode/DecodeAheadProvider.h"
#include "decode/DemoSound.h"
#include "decode/FfmpegDecoder.h"

namespace Kelbry::Play {
namespace {

using namespace std::chrono_literals;
using PlayTest::ExpectedStream;
using PlayTest::FileDesc;
using PlayTest::TempDir;
using PlayTest::WriteTestFile;

// Opens `path` for the provider each time it asks.
DecodeAheadProvider::OpenTrack OpenAgain(const std::string& path) {
    // The path is captured by value because the provider keeps the function and calls it after the
    // caller's temporary string is gone. The track index is ignored, so every index opens the same
    // file.
    return [path](std::size_t) { return FfmpegDecoder::OpenFile(path); };
}

// Reads until Read returns 0, which is how the decoder reports the end, and joins the pieces. A
// short read adds just its n frames: 3000 frames read 777 at a time come as three full reads and
// one of 669. The result holds what lies between the decoder's current position and the end, so a
// Seek beforehand shortens it.
std::vector<unsigned char> DecodeAll(FfmpegDecoder& decoder, std::size_t framesPerRead) {
    std::vector<unsigned char> all;
    std::vector<unsigned char> buffer(framesPerRead * decoder.Format().BytesPerFrame());
    while (const std::size_t n = decoder.Read(buffer.data(), framesPerRead)) {
        all.insert(all.end(), buffer.begin(),
                   buffer.begin() + std::ptrdiff_t(n * decoder.Format().BytesPerFrame()));
    }
    return all;
}

// One row of the encoding table. `desc` gives the libsndfile format, channels, sample rate and
// frame count to write; `noted` says whether the decoder must report a conversion, as for 24-bit,
// double and signed 8-bit sources.
struct EncodingCase {
    const char* name;
    FileDesc desc;
    const char* file;
    bool noted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

// Empty, but TEST_P needs a fixture type that carries the parameter.
class DecodeEncoding : public testing::TestWithParam<EncodingCase> {};

// WriteTestFile both writes the file and returns what the decoder should deliver for it, so
// format, length and every byte are compared with one source of truth.
TEST_P(DecodeEncoding, DeliversThePlayedFormatExactly) {
    const EncodingCase& c = GetParam();
    TempDir dir;
    const ExpectedStream expected = WriteTestFile(dir.Path(c.file), c.desc);
    const auto decoder = FfmpegDecoder::OpenFile(dir.Path(c.file));
    EXPECT_EQ(decoder->Format().sampleFormat, expected.formatIndex);
    EXPECT_EQ(int(decoder->Format().channels), expected.channels);
    EXPECT_EQ(int(decoder->Format().sampleRate), expected.sampleRate);
    EXPECT_EQ(decoder->TotalFrames(), c.desc.frames);
    // Both directions count: a conversion without a note fails, and so does a note on an encoding
    // delivered as it is, such as big-endian 16-bit, where the byte order alone differs.
    EXPECT_EQ(!decoder->ConversionNote().empty(), c.noted) << decoder->ConversionNote();
    // An odd read size, so that reads end in the middle of libsndfile's own blocks.
    EXPECT_EQ(DecodeAll(*decoder, 777), expected.bytes);
}

// The last argument names each instance after its row instead of a bare index. GoogleTest accepts
// only unique names of letters, digits and underscores here, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeEncoding,
    testing::Values(
        EncodingCase{"U8", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 8000, 3000}, "a.wav", false},
        EncodingCase{"S8", {SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 8000, 3000}, "a.aiff", true},
        EncodingCase{"S16", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 3000}, "a.wav", false},
        EncodingCase{
            "S16BigEndian", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 3000}, "a.aiff", false},
        EncodingCase{"S24", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 48000, 3000}, "a.wav", true},
        EncodingCase{"S32", {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 48000, 3000}, "a.wav", false},
        EncodingCase{"Float", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 96000, 3000}, "a.wav", false},
        EncodingCase{"Double", {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100, 3000}, "a.wav", true},
        EncodingCase{
            "Flac16", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 3000}, "a.flac", false},
        EncodingCase{"Flac8", {SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1, 8000, 3000}, "a.flac", true}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Only the format and the note are checked, since a lossy codec does not give back the exact
// samples written.
TEST(FfmpegDecoder, LossyEncodingsPlayAsFloatWithANote) {
    TempDir dir;
    const std::string path = dir.Path("a.ogg");
    // For writing, libsndfile needs the rate, channels and format filled in before sf_open; the
    // other fields start at zero.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    // Interleaved stereo: 4410 frames take 8820 floats. sf_writef_float counts frames, not single
    // samples, so it is passed 4410, a tenth of a second.
    std::vector<float> samples(2 * 4410, 0.25f);
    sf_writef_float(file, samples.data(), 4410);
    // Closing completes the file on disk, so it has to come before the decoder opens it.
    sf_close(file);

    const auto decoder = FfmpegDecoder::OpenFile(path);
    EXPECT_EQ(decoder->Format().sampleFormat, Proc::SampleFormatF32);
    EXPECT_EQ(decoder->ConversionNote(), "Vorbis plays as 32-bit float");
}

TEST(FfmpegDecoder, SeekLandsOnTheFrame) {
    TempDir dir;
    const ExpectedStream expected =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 5000});
    const auto decoder = FfmpegDecoder::OpenFile(dir.Path("a.wav"));
    decoder->Seek(1234);
    // A 16-bit stereo frame is 4 bytes, so frame 1234 starts at byte 4936 of the expected stream,
    // and 3766 of the 5000 frames remain.
    const auto rest = DecodeAll(*decoder, 1000);
    EXPECT_EQ(rest,
              std::vector<unsigned char>(expected.bytes.begin() + 1234 * 4, expected.bytes.end()));
    decoder->Seek(99999); // past the end: clamped, nothing left
    EXPECT_TRUE(DecodeAll(*decoder, 100).empty());
}

TEST(FfmpegDecoder, RefusesWhatThePlugInCannotPlayNamingTheFile) {
    TempDir dir;
    std::ofstream(dir.Path("text.wav")) << "not audio\n";
    struct Row {
        std::string path;
        const char* reason;
    };
    const Row rows[] = {{dir.Path("text.wav"), "cannot open"},
                        {dir.Path("missing.wav"), "cannot open"}};
    for (const Row& row : rows) {
        try {
            FfmpegDecoder::OpenFile(row.path);
            ADD_FAILURE() << "opened " << row.path;
        } catch (const PlayError& e) {
            EXPECT_NE(std::string(e.what()).find(row.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
        }
    }
}

// What the plug-in cannot play as decoded plays converted to the nearest format it plays, in
// full length, positions at the played rate; a format it plays stays bit for bit.
TEST(FfmpegDecoder, ConvertsWhatThePlugInCannotPlayAsDecoded) {
    TempDir dir;
    struct Row {
        const char* name;
        FileDesc desc;
        std::uint32_t rate;
        unsigned channels;
        const char* note;
    };
    const Row rows[] = {
        {"r1M.wav",
         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000000, 100000},
         768000,
         1,
         "r1M.wav: 1000000 Hz converted to 768000 Hz"},
        {"nine.wav",
         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9, 8000, 4000},
         8000,
         8,
         "nine.wav: 9 channels downmixed to 8 channels (7.1)"},
        {"twelve.wav",
         {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 12, 48000, 24000},
         48000,
         8,
         "twelve.wav: 12 channels downmixed to 8 channels (7.1)"},
    };
    for (const Row& row : rows) {
        WriteTestFile(dir.Path(row.name), row.desc);
        auto decoder = FfmpegDecoder::OpenFile(dir.Path(row.name));
        const StreamFormat& format = decoder->Format();
        EXPECT_EQ(format.sampleRate, row.rate) << row.name;
        EXPECT_EQ(format.channels, row.channels) << row.name;
        EXPECT_EQ(decoder->ConversionNote(), dir.Path(row.note)) << row.name;
        const std::int64_t frames = row.desc.frames * row.rate / row.desc.sampleRate;
        EXPECT_EQ(decoder->TotalFrames(), frames) << row.name;
        EXPECT_NEAR(double(DecodeAll(*decoder, 1000).size() / format.BytesPerFrame()),
                    double(frames), frames * 0.01)
            << row.name;
        // A seek counts played frames; the converter starts afresh there.
        decoder->Seek(frames / 2);
        EXPECT_NEAR(double(DecodeAll(*decoder, 777).size() / format.BytesPerFrame()),
                    double(frames - frames / 2), frames * 0.01)
            << row.name;
    }
    // Asked for the format it plays already, a track stays as stored.
    const ExpectedStream expected =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 5000});
    auto decoder = FfmpegDecoder::OpenFile(dir.Path("a.wav"));
    decoder->ConvertTo(decoder->Format());
    EXPECT_EQ(decoder->ConvertedFrom(), "");
    EXPECT_EQ(DecodeAll(*decoder, 1000), expected.bytes);
}

TEST(DemoSound, IsFourSecondsOfStereoSoundInMemory) {
    const auto decoder = FfmpegDecoder::OpenMemory(MakeDemoWav(), "the demo");
    EXPECT_EQ(decoder->Format().sampleFormat, Proc::SampleFormatS16);
    EXPECT_EQ(decoder->Format().channels, 2u);
    EXPECT_EQ(decoder->Format().sampleRate, 44100u);
    EXPECT_EQ(decoder->TotalFrames(), 4 * 44100);
    EXPECT_TRUE(decoder->Seekable());
    EXPECT_TRUE(decoder->ConversionNote().empty());
    const auto bytes = DecodeAll(*decoder, 4096);
    // 176400 frames of 4 bytes make 705600 bytes. The size is asserted because the loop below
    // would pass on an empty result.
    ASSERT_EQ(bytes.size(), 4u * 44100 * 4);
    // No silent stretch of a whole device block anywhere: the player's trimming keeps it whole.
    for (std::size_t block = 0; block < bytes.size(); block += 4096) {
        // The last block is short: 172 blocks of 4096 bytes cover 704512, which leaves 1088, so
        // the end is clamped to the size.
        const auto end = bytes.begin() + std::ptrdiff_t(std::min(block + 4096, bytes.size()));
        EXPECT_TRUE(std::any_of(bytes.begin() + std::ptrdiff_t(block), end,
                                [](unsigned char b) { return b != 0; }))
            << "silent block at byte " << block;
    }
}

// ---------------------------------------------------------------------------------------------

class ProviderTest : public testing::Test {
protected:
    void SetUp() override {
        expected =
            WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, Frames});
        decoder = FfmpegDecoder::OpenFile(dir.Path("a.wav"));
    }
    // Takes chunks until the provider has none ready.
    std::vector<unsigned char> TakeReady(DecodeAheadProvider& provider) {
        std::vector<unsigned char> bytes;
        // An empty result means that nothing is queued at this moment, not that the stream has
        // ended; Drained tells the two apart. The decoder may add chunks while this loop runs, so
        // it can return more than one queue's worth.
        while (auto chunk = provider.ReadAudio()) {
            Append(*chunk, bytes);
        }
        return bytes;
    }
    // Fits only chunks in the format of the fixture's a.wav, 16-bit stereo at 8000 Hz; a chunk in
    // another format fails the checks here. The samples are interleaved in the first plane, and
    // the sample count is in frames, hence 4 bytes for each.
    static void Append(const Proc::IDataAudio& chunk, std::vector<unsigned char>& bytes) {
        const auto format = chunk.GetFormat();
        EXPECT_EQ(format.sampleFormat->format, Proc::SampleFormatS16);
        EXPECT_EQ(format.sampleFormat->bitsPerSample, 16);
        EXPECT_EQ(format.channelLayout->channels, 2);
        EXPECT_EQ(chunk.GetSampleRate(), 8000u);
        EXPECT_LE(chunk.GetSampleCount(), DecodeAheadProvider::ChunkFrames);
        const unsigned char* data = chunk.GetPlanes()[0];
        bytes.insert(bytes.end(), data, data + chunk.GetSampleCount() * 4);
    }
    // The expected bytes from `frame` to the end, for checking what follows a seek. `frame` must
    // not exceed Frames, or the range would start past its end.
    std::vector<unsigned char> From(std::size_t frame) const {
        return {expected.bytes.begin() + std::ptrdiff_t(frame * 4), expected.bytes.end()};
    }

    static constexpr std::int64_t Frames = 20000; // 2.5 s: more than the queue holds
    TempDir dir;
    ExpectedStream expected;
    std::unique_ptr<FfmpegDecoder> decoder;
};

TEST_F(ProviderTest, DeliversEveryFrameOnceInOrderThenRunsDry) {
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    std::vector<unsigned char> bytes;
    while (!provider.Drained()) {
        // WaitReady may return false because the last chunk was already taken and the end was
        // reached after the loop's test, so Drained is asked again. A timeout or a decoding error
        // leaves both false and stops the test instead of looping.
        ASSERT_TRUE(provider.WaitReady(10s) || provider.Drained());
        const auto more = TakeReady(provider);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    EXPECT_EQ(bytes, expected.bytes);
    EXPECT_EQ(provider.FramesDelivered(), std::uint64_t(Frames));
    EXPECT_FALSE(provider.ReadAudio()) << "a chunk after the end";
    EXPECT_TRUE(provider.Error().empty());
}

TEST_F(ProviderTest, ReadyMeansAFullQueue) {
    // Half a second is 4000 frames, which rounds up to four chunks of 1024; with the extra one the
    // queue holds five, or 5120 frames.
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    ASSERT_TRUE(provider.WaitReady(10s));
    // Half a second at 8 kHz is 4 chunks of 1024 frames, and one more: all there at once.
    std::vector<unsigned char> first;
    // There is no wait between the reads, so a WaitReady that returned on the first chunk would be
    // likely to show up here as a missing one.
    for (int i = 0; i < 5; ++i) {
        const auto chunk = provider.ReadAudio();
        ASSERT_TRUE(chunk) << "chunk " << i << " was not ready";
        Append(*chunk, first);
    }
    EXPECT_EQ(first, std::vector<unsigned char>(expected.bytes.begin(),
                                                expected.bytes.begin() + 5 * 1024 * 4));
}

TEST_F(ProviderTest, StartableCountsSecondsInTheStreamsOwnRate) {
    // 96 kHz, opened late: asked before the first chunk came, the wait still counts half a
    // second of this stream, not of a rate guessed before it.
    WriteTestFile(dir.Path("fast.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000, 96000});
    const std::string path = dir.Path("fast.wav");
    DecodeAheadProvider provider(
        [path](std::size_t) {
            // The delay puts the WaitStartable call ahead of the first chunk, when the stream's
            // rate is not yet known.
            std::this_thread::sleep_for(100ms);
            return FfmpegDecoder::OpenFile(path);
        },
        PlayPlan{}, 2.0);
    ASSERT_TRUE(provider.WaitStartable(0.5, 10s, 10s));
    std::uint64_t frames = 0;
    while (const auto chunk = provider.ReadAudio()) {
        frames += chunk->GetSampleCount();
    }
    // Half a second at 96 kHz is 48000 frames; a wait that assumed 44100 Hz could return after
    // 22050. More than 48000 is fine, since the decoder goes on filling its two-second queue while
    // the loop reads.
    EXPECT_GE(frames, 48000u);
}

TEST_F(ProviderTest, OneFormatAskedForLateStillConvertsATrackOpenedBefore) {
    // The fallback to a rendered file comes after decoding began: the next track, in another
    // format, may be open already, waiting for a segment of its own.
    WriteTestFile(dir.Path("mono.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 1000});
    const std::vector<std::string> paths{dir.Path("a.wav"), dir.Path("mono.wav"),
                                         dir.Path("a.wav")};
    PlayPlan plan;
    plan.trackCount = paths.size();
    DecodeAheadProvider provider(
        [&paths](std::size_t index) { return FfmpegDecoder::OpenFile(paths[index]); }, plan, 4.0);
    ASSERT_TRUE(provider.WaitReady(10s));
    ASSERT_TRUE(provider.NextSegmentWaiting()) << "the mono track was not opened ahead";
    provider.RequireOneFormat();
    EXPECT_EQ(TakeReady(provider), expected.bytes);
    provider.StartNextSegment();
    ASSERT_TRUE(provider.WaitReady(10s));
    EXPECT_EQ(provider.SegmentStart()->track->index, 1u) << "the mono track was skipped";
    EXPECT_EQ(provider.SegmentStart()->track->convertedFrom, "8000 Hz, 1 channel, signed 16-bit");
    // The mono track, now in stereo (Append checks every chunk's format), then the first track
    // again in the same segment.
    std::vector<unsigned char> bytes;
    while (!provider.Drained()) {
        ASSERT_TRUE(provider.WaitReady(10s) || provider.Drained());
        const auto more = TakeReady(provider);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    EXPECT_EQ(bytes.size(), 1000 * 4 + expected.bytes.size());
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(),
                           bytes.end() - std::ptrdiff_t(expected.bytes.size())));
    EXPECT_EQ(provider.FailedTracks(), 0u);
}

TEST_F(ProviderTest, RefillsOnItsOwnAsTheRendererTakesChunks) {
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    // One chunk at a time and never WaitReady, as the renderer reads: each batch the decoder
    // starts at the queue's low mark must come without being asked for.
    std::vector<unsigned char> bytes;
    // ReadAudio does not wait, so a decoder that stopped refilling would keep this loop going for
    // good; the deadline turns that into a failure.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!provider.Drained() && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = provider.ReadAudio()) {
            Append(*chunk, bytes);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(provider.Drained()) << "the decoder stopped refilling";
    EXPECT_EQ(bytes, expected.bytes);
}

TEST_F(ProviderTest, WaitReadyTopsUpAQueueAboveItsLowMark) {
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    ASSERT_TRUE(provider.WaitReady(10s));
    std::vector<unsigned char> bytes;
    // The chunk returned by ReadAudio lives until the end of this statement, long enough for
    // Append to copy its bytes.
    Append(*provider.ReadAudio(), bytes); // one chunk of five: no batch starts on its own
    ASSERT_TRUE(provider.WaitReady(10s));
    for (int i = 0; i < 5; ++i) {
        const auto chunk = provider.ReadAudio();
        ASSERT_TRUE(chunk) << "chunk " << i << " after the top-up was not ready";
        Append(*chunk, bytes);
    }
    // One chunk taken before the top-up and five after it make six in a row, 6144 frames, with
    // none lost or repeated where the new batch joins the old.
    EXPECT_EQ(bytes, std::vector<unsigned char>(expected.bytes.begin(),
                                                expected.bytes.begin() + 6 * 1024 * 4));
}

// A shuffled --loop list where only one track opens: a jump to any other finds that one, also
// when the search wraps into a new pass, whose new order may put a track tried already first.
TEST_F(ProviderTest, AShuffledLoopFindsTheOneTrackThatOpensFromAnyOther) {
    constexpr std::size_t Count = 4;
    const std::string path = dir.Path("a.wav");
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PlayPlan plan;
        plan.trackCount = Count;
        plan.loop = true;
        plan.order = std::make_shared<TrackOrder>(Count, true, true, seed);
        DecodeAheadProvider provider(
            [&path](std::size_t index) -> std::unique_ptr<FfmpegDecoder> {
                if (index != 0) {
                    throw PlayError("track " + std::to_string(index) + " is broken");
                }
                return FfmpegDecoder::OpenFile(path);
            },
            plan, 0.5);
        for (std::size_t track = 1; track < Count; ++track) {
            provider.Jump(track);
            ASSERT_TRUE(provider.WaitReady(10s)) << "nothing plays after a jump to " << track;
            EXPECT_EQ(provider.SegmentStart()->track->index, 0u);
        }
    }
}

TEST_F(ProviderTest, DecodingErrorCallsBackAndEndsDecoding) {
    // A file read through a pipe cannot seek; the short file fits in the pipe's buffer.
    const ExpectedStream small =
        WriteTestFile(dir.Path("small.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 2000});
    const std::string fifo = dir.Path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Opening a FIFO blocks until its other end is opened too, so writer and decoder have to open
    // it from different threads.
    std::thread writer([&] {
        std::ifstream in(dir.Path("small.wav"), std::ios::binary);
        std::ofstream(fifo, std::ios::binary) << in.rdbuf();
    });
    auto piped = FfmpegDecoder::OpenFile(fifo);
    // The file is about 8000 bytes, so the writer can finish without the decoder reading it all,
    // and this join does not hang.
    writer.join();
    ASSERT_FALSE(piped->Seekable());

    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    // The decoder is moved out, so this function can supply it once only. The mutex, condition
    // variable and counter are declared before the provider and so outlive it, as its callback
    // uses them.
    DecodeAheadProvider provider([&](std::size_t) { return std::move(piped); }, PlayPlan{}, 0.5,
                                 [&] {
                                     std::lock_guard<std::mutex> lock(mutex);
                                     ++calls;
                                     called.notify_all();
                                 });
    // 2000 frames are fewer than the half second the queue aims for; WaitReady still succeeds
    // because the stream has ended and no more can come.
    ASSERT_TRUE(provider.WaitReady(10s));
    EXPECT_EQ(TakeReady(provider), small.bytes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(calls, 0) << "called back without an error";
    }
    // Going back to frame 0 needs a seek, which the pipe cannot do; this is what sets off the
    // error.
    provider.Jump(0, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a callback that ran before this wait began, whose notification
        // would otherwise be missed.
        EXPECT_TRUE(called.wait_for(lock, 10s, [&] { return calls > 0; })) << "no call back";
        EXPECT_EQ(calls, 1);
    }
    EXPECT_NE(provider.Error().find("cannot seek"), std::string::npos) << provider.Error();
    EXPECT_FALSE(provider.WaitReady(10s)) << "a chunk after the error";
    // An error is not a normal end: Drained stays false, so a caller can tell a broken stream from
    // one played to its end.
    EXPECT_FALSE(provider.Drained());
}

TEST_F(ProviderTest, SeekDropsQueuedChunksAndRestartsAtTheFrame) {
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    ASSERT_TRUE(provider.WaitReady(10s));
    // Takes one chunk so that the jump happens in mid-stream with others still queued; none of
    // those may appear in the bytes collected below.
    provider.ReadAudio();
    provider.Jump(0, 12345);
    std::vector<unsigned char> bytes;
    while (!provider.Drained()) {
        provider.WaitReady(10s);
        const auto more = TakeReady(provider);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    EXPECT_EQ(bytes, From(12345));
    provider.Jump(0, 0); // and back, after the end
    ASSERT_TRUE(provider.WaitReady(10s));
    const auto again = TakeReady(provider);
    // How many chunks arrive depends on how far the decoder got, so the comparison covers just the
    // length received. WaitReady's success above means there was something to take.
    EXPECT_EQ(again,
              std::vector<unsigned char>(expected.bytes.begin(),
                                         expected.bytes.begin() + std::ptrdiff_t(again.size())));
}

// The reader has no access to a chunk's position, so it finds it by comparing the bytes with the
// file. The main thread issues each seek only after the reader has seen a chunk from the one
// before.
TEST_F(ProviderTest, ChunksFollowEachSeekWhileTheRendererThreadReads) {
    DecodeAheadProvider provider(OpenAgain(dir.Path("a.wav")), PlayPlan{}, 0.5);
    constexpr int Seeks = 40;
    // Seek -1 stands for the start of the file. Targets run from 1000 to 14143, and no two differ
    // by a multiple of 1024, so full chunks counted from one target do not begin at another.
    auto target = [](int seek) { return seek < 0 ? 0 : 1000 + 337 * std::int64_t(seek); };
    std::atomic<int> seekStarted{-1}; // the last seek that has been called
    std::atomic<int> seekDone{-1};    // the last seek that has returned
    std::mutex mutex;
    std::condition_variable progress;
    int seenSeek = -1; // guarded by mutex: the seek the reader's last chunk followed
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};

    // Stands in for the renderer's playback thread: takes chunks as they come and checks that
    // each one either continues the run before it, when no later seek had returned before
    // ReadAudio was called, or starts exactly at the frame of a seek that had been called.
    std::thread reader([&] {
        int runSeek = -1;      // the seek the current run of chunks started at
        std::int64_t next = 0; // the frame the run continues at
        while (!stop) {
            // Read before ReadAudio, while seekStarted is read after it, so the chunk must belong
            // to a seek between the two. With 4 returned and 5 called, it may continue run 4 or
            // start at target 5, but nothing older. Swapping the order of these reads would make
            // valid chunks look wrong.
            const int doneBefore = seekDone;
            const auto chunk = provider.ReadAudio();
            const int startedAfter = seekStarted;
            if (!chunk) {
                std::this_thread::yield(); // as often as possible: the most interleavings
                continue;
            }
            std::vector<unsigned char> bytes;
            Append(*chunk, bytes);
            const auto matchesAt = [&](std::int64_t frame) {
                const auto file = From(std::size_t(frame));
                // The size test comes first because std::equal would read past the end of a
                // shorter remainder.
                return file.size() >= bytes.size() &&
                       std::equal(bytes.begin(), bytes.end(), file.begin());
            };
            // A run older than the last returned seek is stale even if its bytes continue
            // correctly, so the first condition forces a new match.
            if (runSeek < doneBefore || !matchesAt(next)) {
                // -2 means not found, since -1 is itself a valid result.
                int found = -2;
                for (int seek = doneBefore; seek <= startedAfter && found == -2; ++seek) {
                    if (matchesAt(target(seek))) {
                        found = seek;
                    }
                }
                if (found == -2) {
                    ++wrong; // stale, or from nowhere
                    continue;
                }
                runSeek = found;
                next = target(found);
            }
            next += chunk->GetSampleCount();
            {
                // Set under the mutex so that the main thread cannot miss the change between
                // testing its predicate and going to sleep.
                std::lock_guard<std::mutex> lock(mutex);
                seenSeek = runSeek;
            }
            progress.notify_all();
        }
    });
    for (int seek = 0; seek < Seeks; ++seek) {
        // Raised before the jump, and seekDone after it, so the reader's range always includes the
        // seek in progress.
        seekStarted = seek;
        provider.Jump(0, target(seek));
        seekDone = seek;
        std::unique_lock<std::mutex> lock(mutex);
        if (!progress.wait_for(lock, 10s, [&] { return seenSeek >= seek; })) {
            ADD_FAILURE() << "no chunk after seek " << seek;
            // Leaves the loop rather than the test: destroying a thread that has not been joined
            // ends the program, so the stop and join below must still run.
            break;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0) << "chunks out of place after a seek";
}

} // namespace
} // namespace Kelbry::Play
