// kelbry-play end to end with several tracks: tracks in one format follow each other without a
// gap (a render of A then B is A's frames then B's, nothing between, lost or repeated); .m3u
// lists; --loop; a file that cannot be played is skipped and makes the exit status 1; next and
// prev; a track in another format gets a renderer of its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

// The renders that are compared frame by frame run in real time, not with --fast: with --fast
// SDL's disk driver takes blocks as fast as it can, and a decoder slowed down by a busy machine
// leaves silence in the render, which is kept as played.

using namespace std::chrono_literals;

constexpr int Rate = 44100;
constexpr int BytesPerFrame = 4; // s16 stereo

// Three tracks in one format, each telling apart from the others: `a` noise, `b` the same noise
// backwards (made by ffmpeg, so its bytes are `a`'s frames in reverse order), `c` a shorter
// stretch of the noise, stored as FLAC.
struct ThreeTracks {
    explicit ThreeTracks(const TempDir& dir)
        : a(dir.Path("a.wav")), b(dir.Path("b.wav")), c(dir.Path("c.flac")) {
        aBytes = WriteTestFile(a, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, Rate, 20011}).bytes;
        EXPECT_TRUE(RunFfmpeg({"-i", a, "-af", "areverse", "-c:a", "pcm_s16le", b}));
        for (std::size_t frame = aBytes.size() / BytesPerFrame; frame-- > 0;) {
            bBytes.insert(bBytes.end(), aBytes.begin() + std::ptrdiff_t(frame * BytesPerFrame),
                          aBytes.begin() + std::ptrdiff_t((frame + 1) * BytesPerFrame));
        }
        const std::string cWav = dir.Path("c.wav");
        cBytes = WriteTestFile(cWav, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, Rate, 7777}).bytes;
        EXPECT_TRUE(RunFfmpeg({"-i", cWav, "-c:a", "flac", c}));
    }
    std::string a, b, c;
    std::vector<unsigned char> aBytes, bBytes, cBytes;
};

std::vector<unsigned char> Joined(std::initializer_list<const std::vector<unsigned char>*> parts) {
    std::vector<unsigned char> all;
    for (const auto* part : parts) {
        all.insert(all.end(), part->begin(), part->end());
    }
    return all;
}

// Frame by frame: the first frame where the render differs, or that one of them lacks.
void ExpectSameFrames(const std::vector<unsigned char>& got,
                      const std::vector<unsigned char>& want) {
    const std::size_t common = std::min(got.size(), want.size());
    const auto diff =
        std::mismatch(got.begin(), got.begin() + std::ptrdiff_t(common), want.begin());
    EXPECT_TRUE(diff.first == got.begin() + std::ptrdiff_t(common) && got.size() == want.size())
        << "the render differs from frame " << std::size_t(diff.first - got.begin()) / BytesPerFrame
        << " (it has " << got.size() / BytesPerFrame << " frames, " << want.size() / BytesPerFrame
        << " wanted)";
}

TEST(PlayList, TracksInOneFormatRenderWithoutAGap) {
    TempDir dir;
    const ThreeTracks tracks(dir);
    const auto result =
        RunPlayer({"--out", dir.Path("out.wav"), "--quiet", tracks.a, tracks.b, tracks.c});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    ExpectSameFrames(ReadWavData(dir.Path("out.wav")).bytes,
                     Joined({&tracks.aBytes, &tracks.bBytes, &tracks.cBytes}));
}

TEST(PlayList, LossyTracksFollowEachOtherAsFfmpegDecodesEach) {
    // An album's tracks cut from one tone: each file carries its encoder's delay and padding,
    // which FFmpeg trims; what is left plays back to back.
    struct Row {
        const char* extension;
        const char* codec;
    };
    for (const Row& row : {Row{"m4a", "aac"}, Row{"mp3", "libmp3lame"}, Row{"opus", "libopus"}}) {
        SCOPED_TRACE(row.codec);
        TempDir dir;
        std::vector<std::string> files;
        std::vector<unsigned char> want;
        for (const char* part : {"0", "0.7"}) {
            const std::string file = dir.Path(std::string("part") + part + "." + row.extension);
            ASSERT_TRUE(
                RunFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(440*2*PI*t):s=48000:d=1.4", "-ss",
                           part, "-t", "0.7", "-c:a", row.codec, file}));
            const auto decoded = FfmpegDecode(file, "f32le");
            want.insert(want.end(), decoded.begin(), decoded.end());
            files.push_back(file);
        }
        std::vector<std::string> args{"--out", dir.Path("out.wav"), "--quiet"};
        args.insert(args.end(), files.begin(), files.end());
        const auto result = RunPlayer(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << "one note for the two tracks: " << result.err;
        // Mono float; the render leaves out digital silence at either end.
        const auto got = ReadWavData(dir.Path("out.wav")).bytes;
        auto silent = [&](std::size_t i) {
            return want[i] == 0 && want[i + 1] == 0 && want[i + 2] == 0 && want[i + 3] == 0;
        };
        std::size_t first = 0, end = want.size();
        while (first < end && silent(first)) {
            first += 4;
        }
        while (end > first && silent(end - 4)) {
            end -= 4;
        }
        EXPECT_TRUE(got == std::vector<unsigned char>(want.begin() + std::ptrdiff_t(first),
                                                      want.begin() + std::ptrdiff_t(end)))
            << "the render is not the two decodes back to back (" << got.size() / 4 << " frames, "
            << (end - first) / 4 << " wanted)";
    }
}

TEST(PlayList, M3uListsNameTracksRelativeToTheirFolderAndABadOneIsSkipped) {
    TempDir dir;
    const ThreeTracks tracks(dir);
    std::filesystem::create_directory(dir.Path("lists"));
    // A comment, a blank line, a Windows line end, a missing file, a list in a list.
    std::ofstream(dir.Path("lists/inner.m3u")) << "../c.flac\n";
    std::ofstream(dir.Path("lists/album.m3u"))
        << "#EXTM3U\n#EXTINF:1,A\n../a.wav\r\n\n../missing.wav\n"
        << tracks.b << "\ninner.m3u\n";
    const auto result =
        RunPlayer({"--out", dir.Path("out.wav"), "--quiet", dir.Path("lists/album.m3u")});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << "a file was skipped: " << result.err;
    EXPECT_NE(result.err.find("missing.wav"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 file of 4 could not be played"), std::string::npos) << result.err;
    ExpectSameFrames(ReadWavData(dir.Path("out.wav")).bytes,
                     Joined({&tracks.aBytes, &tracks.bBytes, &tracks.cBytes}));
}

TEST(PlayList, UnplayableFilesAreSkippedAndNoneLeftIsAnError) {
    TempDir dir;
    const ThreeTracks tracks(dir);
    std::ofstream(dir.Path("notes.txt")) << "not audio\n";
    std::ofstream(dir.Path("notes2.txt")) << "not audio either\n";
    auto result = RunPlayer({"--out", dir.Path("out.wav"), "--quiet", tracks.c,
                             dir.Path("notes.txt"), dir.Path("notes2.txt"), tracks.a});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("notes.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("notes2.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("2 files of 4 could not be played"), std::string::npos) << result.err;
    ExpectSameFrames(ReadWavData(dir.Path("out.wav")).bytes,
                     Joined({&tracks.cBytes, &tracks.aBytes}));

    result = RunPlayer({"--out", dir.Path("none.wav"), "--fast", "--quiet", dir.Path("notes.txt"),
                        dir.Path("missing.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("none of the files could be played"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("none.wav")));
}

TEST(PlayList, LoopPlaysTheListAgainWithoutAGap) {
    TempDir dir;
    const ThreeTracks tracks(dir);
    PlayerProcess player({"--out", dir.Path("out.wav"), "--quiet", "--loop", tracks.c});
    // Rendering as fast as it can, the player goes round until told to stop.
    std::this_thread::sleep_for(1500ms);
    player.Write("quit\n");
    const auto result = player.Wait(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto data = ReadWavData(dir.Path("out.wav")).bytes;
    ASSERT_GT(data.size(), 2 * tracks.cBytes.size()) << "not even twice round";
    for (std::size_t at = 0; at < data.size(); at += tracks.cBytes.size()) {
        const std::size_t n = std::min(tracks.cBytes.size(), data.size() - at);
        ASSERT_TRUE(std::equal(data.begin() + std::ptrdiff_t(at),
                               data.begin() + std::ptrdiff_t(at + n), tracks.cBytes.begin()))
            << "round " << at / tracks.cBytes.size() << " is not the track from its start";
    }
}

// The value of `key` in a status line "position=1.000 ... track=1/3 file=..."; the file runs to
// the end of the line.
std::string StatusField(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + key.size() + 1;
    const auto end = key == "file" ? std::string::npos : line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(PlayList, NextAndPrevMoveBetweenTracksAndTheStatusSaysWhere) {
    TempDir dir;
    // Two seconds each, in real time through the dummy driver; another format in the middle,
    // which the renderer is set up again for.
    WriteTestFile(dir.Path("one.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16000});
    WriteTestFile(dir.Path("two.wav"), {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 11025, 22050});
    WriteTestFile(dir.Path("three.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16000});
    PlayerProcess player({"--driver", "dummy", "--volume", "70", dir.Path("one.wav"),
                          dir.Path("two.wav"), dir.Path("three.wav")});
    auto status = [&](const std::string& before) {
        player.Write(before + "status\n");
        while (const auto line = player.ReadLine(20s)) {
            if (line->rfind("position=", 0) == 0) {
                return *line;
            }
        }
        ADD_FAILURE() << "no status line after '" << before << "'";
        return std::string();
    };
    std::string line = status("");
    EXPECT_EQ(StatusField(line, "track"), "1/3") << line;
    EXPECT_EQ(StatusField(line, "duration"), "2.000") << line;
    EXPECT_EQ(StatusField(line, "volume"), "70") << line;
    EXPECT_EQ(StatusField(line, "paused"), "no") << line;
    EXPECT_EQ(StatusField(line, "muted"), "no") << line;
    EXPECT_EQ(StatusField(line, "file"), dir.Path("one.wav")) << line;

    line = status("pause\nnext\nmute\n");
    EXPECT_EQ(StatusField(line, "track"), "2/3") << line;
    EXPECT_EQ(StatusField(line, "position"), "0.000") << line;
    EXPECT_EQ(StatusField(line, "paused"), "yes") << line;
    EXPECT_EQ(StatusField(line, "muted"), "yes") << line;
    EXPECT_EQ(StatusField(line, "file"), dir.Path("two.wav")) << line;

    line = status("next\nprev\nprev\nseek 1.5\nmute\n");
    EXPECT_EQ(StatusField(line, "track"), "1/3") << line;
    EXPECT_EQ(StatusField(line, "position"), "1.500") << line;
    EXPECT_EQ(StatusField(line, "muted"), "no") << line;

    // Played out from there: the first track's end runs into the second, in its own format.
    line = status("resume\n");
    std::this_thread::sleep_for(1500ms);
    line = status("");
    EXPECT_EQ(StatusField(line, "track"), "2/3") << line;
    player.Write("next\nnext\n"); // past the last track: the list is over
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
}

// The next line of `player` that holds `text`, within `timeout`; lines before it are dropped.
std::optional<std::string> LineWith(PlayerProcess& player, const std::string& text,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        const auto line = player.ReadLine(left);
        if (!line || line->find(text) != std::string::npos) {
            return line;
        }
    }
}

TEST(PlayList, EachTrackOfAGaplessListIsNamedWhenHeardAndCommandsApplyToIt) {
    TempDir dir;
    // 1.5 s each, one format: one segment, in real time through the dummy driver. No command
    // comes while track 2 begins: the line must come by itself.
    std::vector<std::string> args = {"--driver", "dummy"};
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        WriteTestFile(dir.Path(name), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 12000});
        args.push_back(dir.Path(name));
    }
    PlayerProcess player(args);
    ASSERT_TRUE(LineWith(player, "playing 1/3", 20s));
    const auto second = LineWith(player, "playing 2/3", 3s);
    ASSERT_TRUE(second) << "track 2 was never named while it played";
    player.Write("status\n");
    const auto status = LineWith(player, "position=", 5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(StatusField(*status, "track"), "2/3") << *status;
    EXPECT_EQ(StatusField(*status, "file"), dir.Path("two.wav")) << *status;
    EXPECT_LT(std::stod(StatusField(*status, "position")), 1.0) << *status;
    // next from track 2 is track 3, not track 2 again from the start.
    player.Write("next\nstatus\n");
    const auto third = player.ReadLine(5s);
    ASSERT_TRUE(third);
    EXPECT_NE(third->find("playing 3/3"), std::string::npos) << *third;
    const auto after = LineWith(player, "position=", 5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(StatusField(*after, "track"), "3/3") << *after;
    player.Write("quit\n");
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(PlayList, ASeekPastTheEndOfATrackMovesOnToTheNextInEitherFormat) {
    for (const bool otherFormat : {false, true}) {
        TempDir dir;
        WriteTestFile(dir.Path("one.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16000});
        if (otherFormat) {
            WriteTestFile(dir.Path("two.wav"), {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 11025, 5512});
        } else {
            WriteTestFile(dir.Path("two.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 4000});
        }
        PlayerProcess player({"--driver", "dummy", dir.Path("one.wav"), dir.Path("two.wav")});
        ASSERT_TRUE(LineWith(player, "playing 1/2", 20s));
        player.Write("seek +60\n");
        EXPECT_TRUE(LineWith(player, "playing 2/2", 5s)) << "other format: " << otherFormat;
        const auto result = player.Wait(20s);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

// A track that cannot be played in any format the plug-in plays (20 channels without a layout:
// FFmpeg has no standard downmix for them) is skipped with its line, wherever it stands, and the
// device is not taken for missing when it comes first: the rest plays, the summary comes, the
// exit status is 1, and no file is rendered instead. SDL's driver is the automatic choice
// (through the environment), as on a machine with a sound card.
TEST(PlayList, ATrackTheDeviceRefusesIsSkippedAndTheRestPlays) {
    const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> played; // the "playing k/3" lines
    };
    const Case cases[] = {
        {"in the middle", {"a.wav", "c20.wav", "b.wav"}, {"playing 1/3", "playing 3/3"}},
        {"first", {"c20.wav", "a.wav", "b.wav"}, {"playing 2/3", "playing 3/3"}},
        {"last", {"a.wav", "b.wav", "c20.wav"}, {"playing 1/3", "playing 2/3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 2000});
        WriteTestFile(dir.Path("b.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 11025, 2000});
        WriteTestFile(dir.Path("c20.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, 8000, 2000});
        const auto result = RunPlayer(c.files, "", dir.Root());
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1) << result.err;
        for (const std::string& line : c.played) {
            EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
        }
        EXPECT_NE(result.out.find("4000 frames played"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find("cannot play c20.wav"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("(skipped)"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("1 file of 3 could not be played"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("rendering to"), std::string::npos) << result.err;
        EXPECT_EQ(FilesIn(dir.Root()), (std::set<std::string>{"a.wav", "b.wav", "c20.wav"}));
    }
}

// With --loop a file that cannot be played is told once and counted once, and not tried again in
// later rounds: made playable after the first round, it still does not play.
TEST(PlayList, LoopTellsAnUnplayableFileOnceAndDoesNotTryItAgain) {
    TempDir dir;
    const std::string good = dir.Path("good.wav"), bad = dir.Path("bad.wav");
    WriteTestFile(good, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 2000});
    std::ofstream(bad) << "not audio\n";
    PlayerProcess player({"--driver", "dummy", "--loop", good, bad});
    ASSERT_TRUE(LineWith(player, "playing 1/2", 20s));
    std::this_thread::sleep_for(600ms);
    WriteTestFile(bad, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 2000});
    // A dozen more rounds of a quarter of a second, the decoder a second ahead.
    EXPECT_FALSE(LineWith(player, "playing 2/2", 3s)) << "tried again, and played";
    player.Write("quit\n");
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_NE(lines[0].find("bad.wav"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("1 file of 2 could not be played"), std::string::npos) << lines[1];
}

// A fast render runs through short tracks faster than the player looks: each still gets its
// line, in order.
TEST(PlayList, AFastRenderNamesEveryTrackInOrder) {
    TempDir dir;
    std::vector<std::string> args = {"--fast", "--out", dir.Path("out.wav")};
    for (int i = 1; i <= 6; ++i) {
        const std::string name = dir.Path("t" + std::to_string(i) + ".wav");
        WriteTestFile(name, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 6615});
        args.push_back(name);
    }
    const auto result = RunPlayer(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> named;
    for (const std::string& line : Lines(result.out)) {
        if (line.find(" playing ") != std::string::npos) {
            named.push_back(line.substr(line.find("playing "), 11));
        }
    }
    EXPECT_EQ(named, (std::vector<std::string>{"playing 1/6", "playing 2/6", "playing 3/6",
                                               "playing 4/6", "playing 5/6", "playing 6/6"}))
        << result.out;
}

} // namespace
} // namespace Kelbry::PlayTest
