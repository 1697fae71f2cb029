// kelbry-play end to end as a music player: tags on the start line and in the status line,
// ReplayGain in renders of every played format, the shuffled order, and the volume curve.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 8000;

// The largest magnitude among the samples of a rendered file, full scale 1.
double PeakOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return 0;
    }
    std::vector<double> samples(std::size_t(info.frames * info.channels));
    sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    double peak = 0;
    for (const double sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

std::vector<std::string> StartLines(const std::string& out) {
    std::vector<std::string> starts;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("kelbry-play: playing ", 0) == 0) {
            starts.push_back(line);
        }
    }
    return starts;
}

class PlayerMusic : public testing::Test {
protected:
    // A second of a 440 Hz tone at half scale, as WAV: what the tagged files are made from.
    void SetUp() override {
        ASSERT_TRUE(WriteToneFile(tone, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Rate, Rate}, {440}));
    }
    // `tone` encoded with `codec` into `name`, with `tags` as name=value.
    std::string Tagged(const std::string& name, const std::string& codec,
                       const std::vector<std::string>& tags) {
        std::vector<std::string> args{"-i", tone, "-c:a", codec};
        for (const std::string& tag : tags) {
            args.insert(args.end(), {"-metadata", tag});
        }
        const std::string path = dir.Path(name);
        args.push_back(path);
        EXPECT_TRUE(RunFfmpeg(args));
        return path;
    }
    // The peak of a fast render of `file` with `options`.
    double RenderPeak(const std::vector<std::string>& options, const std::string& file,
                      std::string* startLine = nullptr) {
        std::vector<std::string> args{"--fast", "--out", out};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        const auto result = RunPlayer(args);
        EXPECT_EQ(result.status, 0) << result.err;
        if (startLine) {
            const auto starts = StartLines(result.out);
            *startLine = starts.empty() ? "" : starts.front();
        }
        return PeakOf(out);
    }

    TempDir dir;
    const std::string tone = dir.Path("tone.wav");
    const std::string out = dir.Path("out.wav");
};

TEST_F(PlayerMusic, StartLineNamesArtistTitleAndAlbumFromEveryKindOfTag) {
    struct Row {
        const char* name;
        const char* codec;
        const char* headline;
    };
    // Vorbis comments (FLAC; Ogg, where they sit on the stream), ID3 (MP3), MP4 atoms,
    // Matroska tags.
    const Row rows[] = {
        {"a.flac", "flac", "Band - Song (Record)"},
        {"a.ogg", "libvorbis", "Band - Song (Record)"},
        {"a.mp3", "libmp3lame", "Band - Song (Record)"},
        {"a.m4a", "aac", "Band - Song (Record)"},
        {"a.mka", "pcm_s16le", "Band - Song (Record)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file =
            Tagged(row.name, row.codec, {"title=Song", "artist=Band", "album=Record"});
        const auto result = RunPlayer({"--fast", "--out", out, file});
        EXPECT_EQ(result.status, 0) << result.err;
        const auto starts = StartLines(result.out);
        ASSERT_EQ(starts.size(), 1u) << result.out;
        EXPECT_EQ(
            starts[0].rfind(std::string("kelbry-play: playing 1/1 ") + row.headline + ": ", 0), 0u)
            << starts[0];
    }
    // Without tags: the file's name, as ever.
    const auto plain = RunPlayer({"--fast", "--out", out, tone});
    EXPECT_EQ(StartLines(plain.out),
              std::vector<std::string>{"kelbry-play: playing 1/1 " + tone +
                                       ": PCM, 8000 Hz, 1 channel, signed 16-bit, 00:01.0"});
}

// An m3u list's #EXTINF title names a file without a title of its own; a title tag wins.
TEST_F(PlayerMusic, PlayListTitlesStandInForMissingTags) {
    const std::string tagged = Tagged("b.flac", "flac", {"title=Own title", "artist=Band"});
    const std::string list = dir.Path("list.m3u");
    {
        std::FILE* file = std::fopen(list.c_str(), "w");
        std::fprintf(file,
                     "#EXTM3U\n#EXTINF:1,Listed title\ntone.wav\n#EXTINF:1,Not shown\nb.flac\n");
        std::fclose(file);
    }
    PlayerProcess player({"--out", out, list});
    player.Write("pause\nstatus\n");
    std::vector<std::string> lines;
    while (const auto line = player.ReadLine(20s)) {
        lines.push_back(*line);
        if (line->rfind("position=", 0) == 0) {
            break;
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("kelbry-play: playing 1/2 Listed title: PCM", 0), 0u)
        << lines.front();
    EXPECT_NE(lines.back().find(" title=\"Listed title\" artist=\"\" "), std::string::npos)
        << lines.back();
    player.Write("next\n");
    while (const auto line = player.ReadLine(20s)) {
        if (line->rfind("kelbry-play: playing 2/2 ", 0) == 0) {
            EXPECT_EQ(line->rfind("kelbry-play: playing 2/2 Band - Own title: FLAC", 0), 0u)
                << *line;
            break;
        }
    }
    player.Write("quit\n");
    EXPECT_EQ(player.Wait(20s).status, 0);
}

TEST_F(PlayerMusic, StatusGivesTheTagsAsOneWordEach) {
    const std::string file =
        Tagged("q.flac", "flac", {"title=A \"quoted\" song", "artist=Solo", "album=Back\\slash"});
    PlayerProcess player({"--out", out, "--quiet", file});
    player.Write("pause\nstatus\n");
    std::string status;
    while (const auto line = player.ReadLine(20s)) {
        if (line->rfind("position=", 0) == 0) {
            status = *line;
            break;
        }
    }
    EXPECT_NE(status.find(" track=1/1 title=\"A \\\"quoted\\\" song\" artist=Solo "
                          "album=\"Back\\\\slash\" file=" +
                          file),
              std::string::npos)
        << status;
    player.Write("quit\n");
    EXPECT_EQ(player.Wait(20s).status, 0);
}

// -6 dB is a factor of 0.50119: the peak of each render against the plain one's, in each of the
// four sample formats the player hands over (u8 by its 1/128 steps).
TEST_F(PlayerMusic, ReplayGainScalesTheRenderInEveryFormat) {
    struct Row {
        const char* codec;
        double tolerance;
    };
    const Row rows[] = {
        {"pcm_u8", 0.01}, {"pcm_s16le", 0.0002}, {"pcm_s32le", 0.0001}, {"pcm_f32le", 0.0001}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        const std::string file =
            Tagged(std::string(row.codec) + ".mka", row.codec, {"REPLAYGAIN_TRACK_GAIN=-6.00 dB"});
        const double plain = RenderPeak({}, file);
        std::string start;
        const double levelled = RenderPeak({"--replaygain", "track"}, file, &start);
        ASSERT_GT(plain, 0.4);
        EXPECT_NEAR(levelled / plain, 0.5012, row.tolerance);
        EXPECT_NE(start.find(", ReplayGain track -6.00 dB"), std::string::npos) << start;
    }
}

TEST_F(PlayerMusic, ReplayGainModesPreampFallbackClipAndOpusGains) {
    const std::string both = Tagged(
        "both.flac", "flac", {"REPLAYGAIN_TRACK_GAIN=-6.00 dB", "REPLAYGAIN_ALBUM_GAIN=-12.00 dB"});
    const std::string loud = Tagged(
        "loud.flac", "flac", {"REPLAYGAIN_TRACK_GAIN=+6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.8"});
    // R128: -2816/256 = -11 dB towards -23 LUFS, -6 dB towards ReplayGain's level.
    const std::string opus = Tagged("r128.opus", "libopus", {"R128_TRACK_GAIN=-2816"});
    struct Row {
        std::vector<std::string> options;
        std::string file;
        double ratio;
        const char* said;
    };
    const Row rows[] = {
        {{"--replaygain", "no"}, both, 1, nullptr},
        {{"--replaygain", "album"}, both, 0.2512, "ReplayGain album -12.00 dB"},
        {{"--replaygain", "track", "--replaygain-preamp", "6"}, both, 1, "+0.00 dB"},
        {{"--replaygain", "track", "--replaygain-fallback", "-6"},
         tone,
         0.5012,
         "ReplayGain fallback -6.00 dB, no tags"},
        // +6 dB would take the tagged peak of 0.8 past full scale: 1 / 0.8 instead.
        {{"--replaygain", "track"}, loud, 1.25, "lowered to +1.94 dB by the peak"},
        // Unprevented: the whole +6 dB.
        {{"--replaygain", "track", "--replaygain-clip", "no"}, loud, 1.9953, "+6.00 dB"},
        {{"--replaygain", "track"}, opus, 0.5012, "ReplayGain track -6.00 dB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.options) + " " + row.file);
        const double plain = RenderPeak({}, row.file);
        std::string start;
        const double levelled = RenderPeak(row.options, row.file, &start);
        EXPECT_NEAR(levelled / plain, row.ratio, 0.001);
        if (row.said) {
            EXPECT_NE(start.find(row.said), std::string::npos) << start;
        } else {
            EXPECT_EQ(start.find("ReplayGain"), std::string::npos) << start;
        }
    }
    // Without --replaygain, a tagged file renders exactly as it did.
    RenderPeak({}, both);
    const WavData plain = ReadWavData(out);
    RenderPeak({"--replaygain-preamp", "6", "--replaygain-fallback", "-6"}, both);
    EXPECT_TRUE(ReadWavData(out).bytes == plain.bytes);
}

// The tracks a render holds, in order, told apart by their samples: the index in `tracks` of
// each, from the start, until the render holds none of them whole (a run that quit mid-track).
std::vector<std::size_t> TracksIn(const std::vector<unsigned char>& render,
                                  const std::vector<std::vector<unsigned char>>& tracks) {
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < render.size();) {
        std::size_t found = tracks.size();
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const auto& bytes = tracks[t];
            if (render.size() - at >= bytes.size() &&
                std::equal(bytes.begin(), bytes.end(), render.begin() + std::ptrdiff_t(at))) {
                found = t;
            }
        }
        if (found == tracks.size()) {
            break;
        }
        order.push_back(found);
        at += tracks[found].size();
    }
    return order;
}

class PlayerShuffle : public PlayerMusic {
protected:
    // `count` tracks of `frames` frames each, tones of different pitch.
    void MakeTracks(std::size_t count, std::int64_t frames) {
        for (std::size_t i = 0; i < count; ++i) {
            files.push_back(dir.Path("t" + std::to_string(i) + ".wav"));
            ASSERT_TRUE(WriteToneFile(files.back(),
                                      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Rate, frames},
                                      {300.0 + 110.0 * double(i)}));
            streams.push_back(ReadWavData(files.back()).bytes);
        }
    }
    std::vector<std::string> Args(std::vector<std::string> options) const {
        options.insert(options.end(), files.begin(), files.end());
        return options;
    }

    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> streams; // the samples of each
};

TEST_F(PlayerShuffle, PlaysEveryTrackOnceGaplessInANewOrderEachPassOfLoop) {
    MakeTracks(6, Rate / 10);
    const auto once = RunPlayer(Args({"--fast", "--out", out, "--shuffle"}));
    EXPECT_EQ(once.status, 0) << once.err;
    const WavData render = ReadWavData(out);
    const std::vector<std::size_t> order = TracksIn(render.bytes, streams);
    ASSERT_EQ(order.size(), 6u) << "the render is not six whole tracks one after the other";
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 6u);
    EXPECT_EQ(render.bytes.size(), 6 * streams[0].size());
    // Each track's line comes in the order the render holds them.
    std::vector<std::size_t> named;
    for (const std::string& line : StartLines(once.out)) {
        named.push_back(std::stoul(line.substr(std::string("kelbry-play: playing ").size())) - 1);
    }
    EXPECT_EQ(named, order) << once.out;

    // A fast render of --loop, quit once a few passes are in: once the nineteenth track's line
    // has come (a loaded machine may take its time to start).
    PlayerProcess player(Args({"--fast", "--out", out, "--shuffle", "--loop"}));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int lines = 0; lines < 19 && std::chrono::steady_clock::now() < deadline;) {
        const std::optional<std::string> line = player.ReadLine(1s);
        lines += line && line->rfind("kelbry-play: playing ", 0) == 0 ? 1 : 0;
    }
    player.Write("quit\n");
    const auto looped = player.Wait(20s);
    EXPECT_EQ(looped.status, 0) << looped.err;
    const std::vector<std::size_t> passes = TracksIn(ReadWavData(out).bytes, streams);
    ASSERT_GE(passes.size(), 18u) << "fewer than three passes rendered";
    std::set<std::vector<std::size_t>> orders;
    for (std::size_t first = 0; first + 6 <= passes.size(); first += 6) {
        const std::vector<std::size_t> pass(passes.begin() + std::ptrdiff_t(first),
                                            passes.begin() + std::ptrdiff_t(first + 6));
        EXPECT_EQ(std::set<std::size_t>(pass.begin(), pass.end()).size(), 6u)
            << "pass " << first / 6;
        orders.insert(pass);
    }
    // 720 orders: as many passes as that and all alike would be no shuffling at all.
    EXPECT_GT(orders.size(), 1u);
}

// The shuffle command shuffles the tracks after the one heard, and next walks that order.
TEST_F(PlayerShuffle, TheShuffleCommandAndNextInItsOrder) {
    MakeTracks(5, 2 * Rate); // long enough for the commands to land in the first
    PlayerProcess player(Args({"--out", out, "--quiet"}));
    auto status = [&player](const std::string& commands) {
        player.Write(commands + "status\n");
        while (const auto line = player.ReadLine(20s)) {
            if (line->rfind("position=", 0) == 0) {
                return *line;
            }
        }
        return std::string();
    };
    EXPECT_NE(status("pause\n").find("shuffle=no track=1/5"), std::string::npos);
    EXPECT_NE(status("shuffle\n").find("shuffle=yes track=1/5"), std::string::npos);
    std::set<std::string> tracks;
    for (int i = 0; i < 4; ++i) {
        const std::string line = status("next\n");
        const auto at = line.find(" track=");
        ASSERT_NE(at, std::string::npos) << line;
        tracks.insert(line.substr(at, line.find(' ', at + 1) - at));
    }
    EXPECT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks.count(" track=1/5"), 0u);
    player.Write("next\n"); // past the last of the shuffled order: the list is over
    EXPECT_EQ(player.Wait(20s).status, 0);
}

TEST_F(PlayerMusic, CubicVolumeHandsThePluginTheCubeOfTheVolume) {
    // 50 on the cubic curve is 12.5 % of full amplitude, which the plug-in's whole percentages
    // round to 13: exactly the render of 13 on the linear curve.
    RenderPeak({"--volume", "13"}, tone);
    const WavData linear = ReadWavData(out);
    const double peak = RenderPeak({"--volume", "50", "--volume-curve", "cubic"}, tone);
    EXPECT_TRUE(ReadWavData(out).bytes == linear.bytes);
    EXPECT_NEAR(peak / RenderPeak({}, tone), 0.125, 0.01);
    // The default is the linear curve: 50 is half the amplitude.
    EXPECT_NEAR(RenderPeak({"--volume", "50"}, tone) / RenderPeak({}, tone), 0.5, 0.01);
}

} // namespace
} // namespace Kelbry::PlayTest
