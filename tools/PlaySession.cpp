#include "PlaySession.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <poll.h>
#include <unistd.h>

#include "Signals.h"
#include "StderrHold.h"

namespace Kelbry::Play {

namespace {

using std::chrono::milliseconds;

// Audio decoded ahead of the renderer. The renderer takes half a second at a time; the decoder
// refills in batches once the queue is down to half (see DecodeAheadProvider). Two seconds keep a
// second, two halves, ready at every take, even when the renderer asks for two halves in a row,
// while the decoder wakes about once per second played.
constexpr double QueueSeconds = 2.0;
// How long set-up and seeks wait for the decoder to fill the queue.
constexpr milliseconds ReadyTimeout{5000};
// The progress line's refresh period: the main loop's tick while the line is shown. Without it the
// loop sleeps until something wakes it.
constexpr milliseconds TickPeriod{100};
// After the renderer reports the end, the last blocks are still on their way out: the plug-in
// hands SDL blocks of at most 1024 frames and the device may hold a block or two more. The device
// stays open until the clock is three blocks further on or, if the clock stops at the end of the
// data, until that much time (and a little for scheduling) has passed while playing.
constexpr std::int64_t DrainFrames = 3 * 1024;
constexpr milliseconds DrainSlack{50};

} // namespace

PlaySession::SignalHandlers::SignalHandlers(int wakeFd) {
    Signals::Install(wakeFd);
}

PlaySession::PlaySession(const PlayOptions& options, std::unique_ptr<FfmpegDecoder> source)
    : options(options), decoder(std::move(source)), format(decoder->Format()),
      durationUs(decoder->TotalFrames() >= 0 ? format.FramesToUs(decoder->TotalFrames()) : -1),
      ui(!options.quiet), volume(options.volume) {
    // Audio read from standard input leaves no room for commands there.
    inputOpen = options.file != "-";
}

PlaySession::~PlaySession() {
    // The renderer goes first: its playback thread reads the provider and calls this listener.
    CloseDevice();
}

int PlaySession::Run() {
    if (!decoder->ConversionNote().empty()) {
        Say("note: " + decoder->ConversionNote());
    }
    const auto startFrame = std::int64_t(std::llround(options.startSeconds * format.sampleRate));
    if (decoder->TotalFrames() >= 0 && startFrame > decoder->TotalFrames()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options.startSeconds);
        throw PlayError(std::string("--start ") + seconds + " is past the end of " +
                        decoder->Name() + " (" + FormatTime(durationUs) + ")");
    }
    if (!options.driver.empty()) {
        setenv("SDL_AUDIODRIVER", options.driver.c_str(), 1);
    }
    if (!options.outFile.empty()) {
        disk = std::make_unique<DiskRender>(options.outFile, options.fast);
        disk->RouteSdlAudio();
    }
    // A decoding error ends the run, a warning is printed: each wakes the main loop.
    provider =
        std::make_unique<DecodeAheadProvider>(*decoder, QueueSeconds, [this] { wake.Notify(); });
    OpenOutput();

    control->SetVolume(volume);
    if (startFrame > 0) {
        Reposition(startFrame);
        // Initialize's first chunk came from the start of the file and is dropped by the seek:
        // the count starts at --start.
        provider->ResetDelivered();
    }
    renderer->Start();
    const int status = Loop();

    const std::int64_t finalUs = PositionUs();
    CloseDevice();
    const std::uint64_t delivered = provider->FramesDelivered();
    provider.reset();
    std::string written;
    if (disk) {
        const std::uint64_t frames = disk->Finish(format);
        written = ", wrote " + disk->WavPath() + " (" + std::to_string(frames) + " frames)";
    }
    ui.ClearLine();
    std::printf("kelbry-play: %llu frames delivered, final position %.3f s%s\n",
                static_cast<unsigned long long>(delivered), double(finalUs) / 1e6, written.c_str());
    std::fflush(stdout);
    return status;
}

void PlaySession::OnRenderDone() {
    renderDone = true;
    wake.Notify();
}

void PlaySession::OpenOutput() {
    if (TryOpenDevice(false)) {
        return;
    }
    if (disk) {
        throw PlayError("SDL's disk driver could not be opened to render " + disk->WavPath());
    }
    Say(std::string("no audio device could be opened; rendering to ") + FallbackWav + " instead");
    disk = std::make_unique<DiskRender>(FallbackWav, options.fast);
    disk->RouteSdlAudio();
    if (!TryOpenDevice(true)) {
        throw PlayError(std::string("SDL's disk driver could not be opened to render ") +
                        FallbackWav);
    }
}

// Creates the plug-in's device and sets up the stream. False when no audio device can be opened.
bool PlaySession::TryOpenDevice(bool restart) {
    if (restart && decoder->Seekable()) {
        provider->Seek(0); // the failed attempt took the first chunk
    }
    if (!provider->WaitReady(ReadyTimeout)) {
        const std::string error = provider->Error();
        throw PlayError(error.empty() ? decoder->Name() + " holds no audio" : error);
    }
    provider->ResetDelivered();
    // The automatic choice of a device is quiet: the player says in one line when none opens. A
    // driver asked for by name keeps what SDL and its libraries print about it.
    std::optional<StderrHold> quiet;
    if (disk || options.driver.empty()) {
        quiet.emplace();
    }
    try {
        device = Player::CreateAudioOutputDevice();
    } catch (const std::exception&) {
        return false; // no sound library: SDL's audio could not start
    }
    renderer = device->GetRenderer();
    control = device->GetControl();
    // Initialize reads the first chunk and opens the audio device in its format.
    const bool initialized = renderer->Initialize(provider.get(), this);
    if (!initialized) {
        CloseDevice();
    }
    return initialized;
}

// Releasing the last reference stops the playback thread and closes SDL's device.
void PlaySession::CloseDevice() {
    control.reset();
    renderer.reset();
    device.reset();
}

// Each pass reacts to what woke it. What can change the loop's decisions wakes it: the renderer's
// end notice (OnRenderDone), a decoding error (the provider's error callback), a quit signal
// (Signals) and input. Only the progress line and the last blocks leaving SDL need a time-out.
int PlaySession::Loop() {
    auto nextDraw = Clock::now();
    while (true) {
        pollfd fds[2] = {{wake.ReadFd(), POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        poll(fds, 2, WaitMs(nextDraw));
        wake.Drain();
        if (const int signal = Signals::QuitRequested()) {
            return 128 + signal;
        }
        ReadCommands read;
        if (fds[1].revents != 0) {
            ReadInput(read);
        }
        for (const std::string& error : read.errors) {
            Say(error);
        }
        for (const Command& command : read.commands) {
            if (!Execute(command)) {
                return 0;
            }
        }
        for (const std::string& warning : provider->TakeWarnings()) {
            Say("warning: " + warning);
        }
        const std::string error = provider->Error();
        if (!error.empty()) {
            throw PlayError(error);
        }
        if (ReachedEnd()) {
            return 0;
        }
        if (ui.ShowsProgress() && Clock::now() >= nextDraw) {
            ui.Draw({PositionUs(), durationUs, volume, paused});
            nextDraw = Clock::now() + TickPeriod;
        }
    }
}

// The poll time-out in ms, -1 for none: the next redraw of the progress line when it is shown;
// while the last blocks leave SDL, the sooner of the drain deadline and the time the clock takes
// to reach its target at the normal rate. Waits are rounded up: one truncated to 0 ms would spin
// through the last millisecond.
int PlaySession::WaitMs(Clock::time_point nextDraw) const {
    const auto now = Clock::now();
    std::optional<milliseconds> wait;
    if (ui.ShowsProgress()) {
        wait = std::clamp(std::chrono::ceil<milliseconds>(nextDraw - now), milliseconds(0),
                          TickPeriod);
    }
    // While paused only a command moves the drain on, and a resume restarts its deadline.
    if (draining && !paused) {
        const auto untilTarget =
            std::chrono::microseconds(std::max<std::int64_t>(drainTargetUs - PositionUs(), 0));
        const auto drainWait = std::max(std::chrono::ceil<milliseconds>(std::min<Clock::duration>(
                                            drainDeadline - now, untilTarget)),
                                        milliseconds(0));
        wait = wait ? std::min(*wait, drainWait) : drainWait;
    }
    return wait ? int(wait->count()) : -1;
}

void PlaySession::ReadInput(ReadCommands& read) {
    char bytes[512];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        // The end of input leaves playback running; only stop listening.
        inputOpen = false;
        lines.Finish(read);
    } else if (ui.KeysEnabled()) {
        keys.Feed(bytes, std::size_t(n), read.commands);
    } else {
        lines.Feed(bytes, std::size_t(n), read);
    }
}

bool PlaySession::Execute(const Command& command) {
    using Kind = Command::Kind;
    switch (command.kind) {
    case Kind::Pause:
        SetPaused(true);
        break;
    case Kind::Resume:
        SetPaused(false);
        break;
    case Kind::TogglePause:
        SetPaused(!paused);
        break;
    case Kind::SeekTo:
        SeekTo(command.seconds);
        break;
    case Kind::SeekBy:
        SeekTo(double(PositionUs()) / 1e6 + command.seconds);
        break;
    case Kind::SetVolume:
        SetVolume(command.volume);
        break;
    case Kind::ChangeVolume:
        SetVolume(volume + command.volume);
        break;
    case Kind::Position:
        ui.ClearLine();
        std::printf("%.3f\n", double(PositionUs()) / 1e6);
        std::fflush(stdout);
        break;
    case Kind::Quit:
        return false;
    }
    return true;
}

// True once the renderer has reported the end of the data and the last audio has left SDL.
bool PlaySession::ReachedEnd() {
    // The renderer also reports an end when decoding merely fell behind; only the provider knows
    // whether the file is over.
    if (renderDone.exchange(false) && !draining && provider->Drained()) {
        draining = true;
        drainTargetUs = PositionUs() + format.FramesToUs(DrainFrames);
        drainDeadline = DrainDeadline();
    }
    if (!draining) {
        return false;
    }
    if (paused) {
        drainDeadline = DrainDeadline(); // a pause holds the last blocks back as well
        return false;
    }
    return PositionUs() >= drainTargetUs || Clock::now() >= drainDeadline;
}

PlaySession::Clock::time_point PlaySession::DrainDeadline() const {
    return Clock::now() + DrainSlack + std::chrono::microseconds(format.FramesToUs(DrainFrames));
}

void PlaySession::SetPaused(bool pause) {
    if (pause == paused) {
        return;
    }
    paused = pause;
    if (pause) {
        renderer->Stop();
    } else {
        renderer->Start();
        if (draining) {
            drainDeadline = DrainDeadline(); // the last blocks move again from now on
        }
    }
}

void PlaySession::SetVolume(int newVolume) {
    volume = std::clamp(newVolume, 0, 100);
    control->SetVolume(volume);
}

void PlaySession::SeekTo(double seconds) {
    if (!decoder->Seekable()) {
        Say("cannot seek: " + decoder->Name() + " is not seekable");
        return;
    }
    auto frame = std::int64_t(std::llround(std::max(seconds, 0.0) * format.sampleRate));
    if (decoder->TotalFrames() >= 0) {
        frame = std::min(frame, decoder->TotalFrames());
    }
    // The renderer never seeks the provider: pause it so that it reads nothing while the decoder
    // moves, then tell it where the next chunks start.
    if (!paused) {
        renderer->Stop();
    }
    Reposition(frame);
    if (!paused) {
        renderer->Start();
    }
}

void PlaySession::Reposition(std::int64_t frame) {
    provider->Seek(frame);
    provider->WaitReady(ReadyTimeout);
    renderer->SetStartingPosition(format.FramesToUs(frame));
    renderDone = false;
    draining = false;
}

std::int64_t PlaySession::PositionUs() const {
    return renderer ? renderer->GetCurrentPosition() : 0;
}

void PlaySession::Say(const std::string& line) {
    ui.ClearLine();
    std::fprintf(stderr, "kelbry-play: %s\n", line.c_str());
}

} // namespace Kelbry::Play
