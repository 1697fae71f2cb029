#include "DiskRender.h"

#include <cstdlib>

namespace Kelbry::Play {

namespace {

// With --fast the disk driver waits this long after each block instead of the block's own
// duration. Not 0: while playback is paused the plug-in hands SDL silence, and without any
// pause the driver would write it as fast as the pipe takes it.
constexpr const char* FastBlockDelayMs = "1";

std::unique_ptr<RenderFileWriter> MakeWriter(const OutputTarget& target, int fd,
                                             const StreamFormat& format) {
    return target.format == OutputFormat::Flac ? MakeFlacWriter(fd, target.shown, format)
                                               : MakeWavWriter(fd, target.shown, format);
}

} // namespace

DiskRender::DiskRender(const OutputTarget& target, bool fast, const StreamFormat& format,
                       std::function<StreamExtent()> extent, std::function<void()> onError)
    : target(target), fast(fast), file(target), writer(MakeWriter(target, file.Fd(), format)),
      trim(*writer, format, std::move(extent)),
      capture(trim, format.BytesPerFrame(), std::move(onError)) {}

DiskRender::~DiskRender() = default;

void DiskRender::RouteSdlAudio() const {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.DevicePath().c_str(), 1);
    if (fast) {
        setenv("SDL_DISKAUDIODELAY", FastBlockDelayMs, 1);
    } else {
        unsetenv("SDL_DISKAUDIODELAY"); // the driver then waits one block's duration per block
    }
}

std::uint64_t DiskRender::Finish(bool complete, std::uint64_t playedFrames) {
    capture.DeviceClosed();
    const std::string error = capture.Error();
    if (!error.empty()) {
        throw PlayError(error);
    }
    const std::uint64_t frames = trim.Finish(complete, playedFrames);
    file.Commit();
    return frames;
}

} // namespace Kelbry::Play
