#include "DiskRender.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "WavFile.h"

namespace Kelbry::Play {

namespace {

// With --fast the disk driver waits this long after each block instead of the block's own
// duration. Not 0: while playback is paused the plug-in hands SDL silence, and without any
// pause the driver would write it as fast as the disk takes it.
constexpr const char* FastBlockDelayMs = "1";

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

DiskRender::DiskRender(const std::string& wavPath, bool fast) : wavPath(wavPath), fast(fast) {
    // Creating the WAV now reports a bad path before anything plays.
    std::FILE* wav = std::fopen(wavPath.c_str(), "wb");
    if (!wav) {
        throw PlayError("cannot write " + wavPath + ": " + std::strerror(errno));
    }
    std::fclose(wav);
    std::string pattern = FolderOf(wavPath) + "/.kelbry-play-XXXXXX.raw";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        const int error = errno;
        std::remove(wavPath.c_str());
        throw PlayError("cannot create a temporary file beside " + wavPath + ": " +
                        std::strerror(error));
    }
    close(fd);
    rawPath = name.data();
}

DiskRender::~DiskRender() {
    std::remove(rawPath.c_str());
    if (!finished) {
        std::remove(wavPath.c_str());
    }
}

void DiskRender::RouteSdlAudio() const {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", rawPath.c_str(), 1);
    if (fast) {
        setenv("SDL_DISKAUDIODELAY", FastBlockDelayMs, 1);
    } else {
        unsetenv("SDL_DISKAUDIODELAY"); // the driver then waits one block's duration per block
    }
}

std::uint64_t DiskRender::Finish(const StreamFormat& format) {
    const std::uint64_t frames = WriteTrimmedWav(rawPath, wavPath, format);
    finished = true;
    return frames;
}

} // namespace Kelbry::Play
