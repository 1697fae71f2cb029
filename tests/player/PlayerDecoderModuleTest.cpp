// kelbry-play without its FFmpeg decoder module: a copy of the player alone in a folder plays WAV
// files and the demo with its own reader, never loading FFmpeg, and says for any other file that
// the module is missing and where it looked.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

struct CommandRun {
    int status = -1;
    std::string output; // standard output and error
};

// Runs `command` through the shell, standard input from /dev/null.
CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(PlayerWithoutItsDecoderModule, PlaysWavAndTheDemoAndSaysWhyNotForTheRest) {
    TempDir dir;
    const std::string player = dir.Path("kelbry-play");
    std::filesystem::copy_file(KELBRY_PLAY_PATH, player);
    const ExpectedStream wav =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 13000});
    WriteTestFile(dir.Path("a.flac"), {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 13000});

    const CommandRun played =
        RunCommand(player + " --quiet --out " + dir.Path("out.wav") + " " + dir.Path("a.wav"));
    EXPECT_EQ(played.status, 0) << played.output;
    EXPECT_TRUE(ReadWavData(dir.Path("out.wav")).bytes == wav.bytes);

    const CommandRun demo = RunCommand(player + " --quiet --end 0.2 --out " + dir.Path("demo.wav"));
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_EQ(ReadWavData(dir.Path("demo.wav")).bytes.size(), 8820u * 4);

    const std::string missing =
        "FFmpeg's decoder module, which plays every file but plain WAV, is missing: it is "
        "neither at " +
        dir.Path(KELBRY_PLAY_MODULE_DIR "/kelbry-play-ffmpeg.so") + " nor at " +
        dir.Path("kelbry-play-ffmpeg.so");
    const CommandRun flac =
        RunCommand(player + " --quiet --out " + dir.Path("flac.wav") + " " + dir.Path("a.flac"));
    EXPECT_EQ(flac.status, 1);
    EXPECT_NE(flac.output.find("kelbry-play: cannot play " + dir.Path("a.flac") + ": " + missing),
              std::string::npos)
        << flac.output;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("flac.wav")));

    const CommandRun version = RunCommand(player + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find("FFmpeg libraries: none: " + missing), std::string::npos)
        << version.output;
}

} // namespace
} // namespace Kelbry::PlayTest
