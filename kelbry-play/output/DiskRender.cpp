/*
 * Chains the parts of a render: audio comes from the pipe or from the renderer's own output, and
 * the capture passes it through the trim and the writer into the partial file. The constructor
 * picks the source once, and later calls tell the kind of render by which of the two pointers is
 * null. Finish closes the chain from the source end, and the target is replaced last.
 */
#include "output/DiskRender.h"

#include <cstdlib>

#include "interfaces/IAudioRendererOutput.h"

namespace Kelbry::Play {

namespace {

std::unique_ptr<RenderFileWriter> MakeWriter(const OutputTarget& target, int fd,
                                             const StreamFormat& format) {
    return target.format == OutputFormat::Flac ? MakeFlacWriter(fd, target.shown, format)
                                               : MakeWavWriter(fd, target.shown, format);
}

RenderSource& SourceOf(const std::unique_ptr<DriverPipe>& pipe,
                       const std::unique_ptr<RendererOutput>& taken) {
    if (pipe) {
        return *pipe;
    }
    return *taken;
}

} // namespace

// The members are built in the order the header declares them: the writer needs the file's
// descriptor, and the capture needs everything before it. Its rate is in bytes per second, so
// 4-byte frames at 44100 Hz give 176400.
DiskRender::DiskRender(const OutputTarget& target, bool fast, const StreamFormat& format,
                       std::function<StreamExtent()> extent, std::function<bool()> starved,
                       std::function<void()> onError)
    : target(target), fast(fast), starved(std::move(starved)), file(target),
      writer(MakeWriter(target, file.Fd(), format)), trim(*writer, format, std::move(extent)),
      pipe(fast ? nullptr : std::make_unique<DriverPipe>()),
      taken(fast ? std::make_unique<RendererOutput>() : nullptr),
      capture(SourceOf(pipe, taken), trim, format.BytesPerFrame(),
              std::uint64_t(format.BytesPerFrame()) * format.sampleRate, std::move(onError),
              fast ? std::function<bool()>([this] { return Idle(); }) : nullptr,
              fast ? std::function<void()>([this] { file.StartWriteback(); }) : nullptr) {}

DiskRender::~DiskRender() = default;

void DiskRender::RouteSdlAudio() const {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // A fast render's renderer opens no device; should one open all the same, it writes nowhere.
    setenv("SDL_DISKAUDIOFILE", pipe ? pipe->DevicePath().c_str() : "/dev/null", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // the driver waits one block's duration per block
}

void DiskRender::TakeOutputOf(Player::IAudioRenderer& renderer) {
    if (!taken) {
        return;
    }
    auto* output = dynamic_cast<Player::IAudioRendererOutput*>(&renderer);
    if (!output || !output->SetHostOutput(true)) {
        throw PlayError("the audio plug-in cannot hand its output to the player for a fast "
                        "render; render in real time, without --fast");
    }
    taken->Attach(output);
    capture.Wake();
}

void DiskRender::DeviceClosing() {
    // Pacing ends before the detach, so that the last blocks are not held to real time.
    capture.Unpace();
    if (taken) {
        taken->Detach();
    }
}

void DiskRender::SetStopped(bool stop) {
    // Stored before the wake, so that the capture finds Idle already changed.
    stopped = stop;
    if (!stop) {
        capture.Wake();
    }
}

std::uint64_t DiskRender::Finish(bool complete, std::uint64_t playedFrames) {
    // The capture has to be done before its error is read and the trim, which it feeds, is
    // finished.
    capture.DeviceClosed();
    const std::string error = capture.Error();
    if (!error.empty()) {
        throw PlayError(error);
    }
    const std::uint64_t frames = trim.Finish(complete, playedFrames);
    // A throw above skips this, so a failed render leaves the target alone.
    file.Commit();
    return frames;
}

} // namespace Kelbry::Play
