#include "output/DiskRender.h"

#include <cstdlib>

#include <sys/prctl.h>

namespace Kelbry::Play {

namespace {

// With --fast the disk driver does not wait after a block: the capture paces the device's
// silence (see Idle).
constexpr const char* FastBlockDelayMs = "0";
// The timer slack, in nanoseconds, of a fast render's threads. The driver still calls
// SDL_Delay(0) after each block, and Linux stretches that sleep of nothing by the default slack
// of 50 µs: with it, a 20 s render of CD audio in 128-frame blocks took 0.7 s instead of 0.1 s.
constexpr unsigned long FastTimerSlackNs = 1;

std::unique_ptr<RenderFileWriter> MakeWriter(const OutputTarget& target, int fd,
                                             const StreamFormat& format) {
    return target.format == OutputFormat::Flac ? MakeFlacWriter(fd, target.shown, format)
                                               : MakeWavWriter(fd, target.shown, format);
}

} // namespace

DiskRender::DiskRender(const OutputTarget& target, bool fast, const StreamFormat& format,
                       std::function<StreamExtent()> extent, std::function<bool()> starved,
                       std::function<void()> onError)
    : target(target), fast(fast), starved(std::move(starved)), file(target),
      writer(MakeWriter(target, file.Fd(), format)), trim(*writer, format, std::move(extent)),
      capture(trim, format.BytesPerFrame(),
              std::uint64_t(format.BytesPerFrame()) * format.sampleRate, std::move(onError),
              fast ? std::function<bool()>([this] { return Idle(); }) : nullptr) {}

DiskRender::~DiskRender() = default;

void DiskRender::RouteSdlAudio() const {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.DevicePath().c_str(), 1);
    if (fast) {
        setenv("SDL_DISKAUDIODELAY", FastBlockDelayMs, 1);
        // Inherited by the threads this thread creates from now on, SDL's audio thread among
        // them. Best effort: without it the render is only slower.
        (void)prctl(PR_SET_TIMERSLACK, FastTimerSlackNs);
    } else {
        unsetenv("SDL_DISKAUDIODELAY"); // the driver then waits one block's duration per block
    }
}

void DiskRender::SetStopped(bool stop) {
    stopped = stop;
    if (!stop) {
        capture.Wake();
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
