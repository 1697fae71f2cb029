// kelbry-play: plays audio files and play lists, or a built-in demo, through the Kelbry SDL audio
// output plug-in, the way a media player's engine drives it.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "PlayOptions.h"
#include "PlaySession.h"
#include "decode/DecoderModule.h"
#include "decode/PlayList.h"

using namespace Kelbry::Play;

namespace {

// Loads the decoder module to tell its FFmpeg's versions; one that cannot be loaded is named as
// such.
std::string VersionText() {
    std::string ffmpeg;
    try {
        ffmpeg = FfmpegModule().libraryVersions();
    } catch (const PlayError& e) {
        ffmpeg = std::string("none: ") + e.what();
    }
    return std::string("kelbry-play ") + KELBRY_VERSION + "\nFFmpeg libraries: " + ffmpeg + "\n";
}

// Ends the process without the destructors of what a stuck decoder thread, or a device left to
// the exit, still uses.
[[noreturn]] void EndNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<PlaySession> session;
    int status = 1;
    try {
        const PlayOptions options =
            ParsePlayOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(PlayUsage().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        }
        if (options.listDevices) {
            PlaySession::ListDevices(options);
            return 0;
        }
        PlayList list = ReadPlayList(options.files);
        for (const std::string& error : list.errors) {
            std::fprintf(stderr, "kelbry-play: %s\n", error.c_str());
        }
        if (options.files.empty()) {
            list.paths.push_back({}); // the demo
        } else if (list.paths.empty()) {
            throw PlayError("nothing to play");
        }
        session = std::make_unique<PlaySession>(options, std::move(list.paths), list.errors.size(),
                                                std::move(list.titles));
        status = session->Run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kelbry-play: %s (%s)\n", e.what(), UsageHint);
        status = 1;
    } catch (const PlayError& e) {
        std::fprintf(stderr, "kelbry-play: %s\n", e.what());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelbry-play: unexpected error: %s\n", e.what());
        status = 1;
    }
    // A decoder blocked in a read from a pipe that sends nothing never returns, and a device
    // left to the exit is closed by it: the run ends without either.
    if (session && !session->Shutdown()) {
        session->RestoreTerminal();
        EndNow(status);
    }
    return status;
}
