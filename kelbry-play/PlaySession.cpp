#include "PlaySession.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/DemoSound.h"
#include "decode/PlayList.h"
#include "decode/RenderFormat.h"
#include "decode/TrackOpener.h"
#include "interfaces/IAudioOutputDeviceSelection.h"
#include "output/OutputTarget.h"
#include "output/SdlAudioReport.h"
#include "terminal/Signals.h"
#include "terminal/StderrHold.h"

namespace Kelbry::Play {

namespace {

using std::chrono::milliseconds;

// Audio decoded ahead of the renderer. The renderer takes half a second at a time, into a ring of
// a second; the decoder refills in batches once the queue is down to half (see
// DecodeAheadProvider). A second keeps a half ready at every take and gives the decoder half a
// second to refill, while the queue and the ring together hold about two seconds of audio (with
// two seconds queued, f32 8ch 192k took 16 MiB beside the player's own 38 MiB).
constexpr double QueueSeconds = 1.0;
// How long set-up and seeks wait for the decoder to fill the queue.
constexpr milliseconds ReadyTimeout{5000};
// Playback starts once this much is decoded (the renderer's first half), or once the decoder
// has some and then adds nothing for StallTimeout: a pipe that sends less than it plays.
constexpr double StartSeconds = 0.5;
constexpr milliseconds StallTimeout{200};
// The start-up wait looks for quit requests this often; a quit command ends it after QuitGrace
// at the latest.
constexpr milliseconds WaitSlice{50};
constexpr milliseconds QuitGrace{200};
// How often the main loop looks whether the device still plays.
constexpr milliseconds LossCheckPeriod{200};
// How often a segment whose device was lost while it was set up is tried again.
constexpr milliseconds DeviceRetryPeriod{500};
// How long the end of the run waits for the decode thread, which may be stuck in a read.
constexpr milliseconds DecoderStopTimeout{100};
// The progress line's refresh period: the main loop's tick while the line is shown. Without it the
// loop sleeps until something wakes it.
constexpr milliseconds TickPeriod{100};

} // namespace

PlaySession::SignalHandlers::SignalHandlers(int wakeFd) {
    Signals::Install(wakeFd);
}

PlaySession::PlaySession(const PlayOptions& options, std::vector<std::string> trackPaths,
                         std::size_t failedBefore, std::vector<std::string> listTitles)
    : options(options), tracks(std::move(trackPaths)), failedBefore(failedBefore),
      listTitles(std::move(listTitles)),
      order(std::make_shared<TrackOrder>(tracks.size(), options.loop, options.shuffle,
                                         std::random_device()())),
      sequence(tracks.size(), options.loop, order), ui(!options.quiet, input.fd),
      volume(options.volume) {
    inputOpen = input.fd >= 0;
}

// Audio read from standard input leaves no room for commands there: keys come from the terminal,
// if there is one.
PlaySession::CommandInput::CommandInput(const std::vector<std::string>& tracks) {
    if (std::find(tracks.begin(), tracks.end(), "-") == tracks.end()) {
        fd = STDIN_FILENO;
        return;
    }
    fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    owned = fd >= 0;
    if (owned && !isatty(fd)) {
        close(fd);
        fd = -1;
        owned = false;
    }
}

bool PlaySession::CommandInput::CanCommand() const {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        return false;
    }
    return isatty(fd) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
           S_ISREG(status.st_mode);
}

PlaySession::CommandInput::~CommandInput() {
    if (owned) {
        close(fd);
    }
}

PlaySession::~PlaySession() {
    Shutdown();
}

bool PlaySession::Shutdown() {
    // No command is taken any more. The socket goes now: the process may have to end without
    // destructors (below).
    ipc.reset();
    if (leaveDeviceToExit) {
        // The stopped renderer's thread may still look at the provider: both stay to the end.
        return false;
    }
    // The renderer goes first: its playback thread reads the provider and calls this listener.
    CloseDevice();
    if (disk) {
        disk->DeviceClosed();
    }
    if (provider && !provider->Stop(DecoderStopTimeout)) {
        // The process ends without destructors: a render that did not complete goes now.
        disk.reset();
        // The decode thread uses it: it must outlive the thread, which outlives the process.
        (void)provider.release();
        return false;
    }
    provider.reset();
    return true;
}

int PlaySession::Run() {
    if (!options.driver.empty()) {
        setenv("SDL_AUDIODRIVER", options.driver.c_str(), 1);
        // SDL's disk driver writes what it plays into sdlaudio.raw in the current folder unless
        // told where: playing to it leaves no such file behind (--out makes a render's file).
        if (options.driver == "disk") {
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
        }
    }
    // Checked before anything is opened for writing.
    std::optional<OutputTarget> target;
    if (!options.outFile.empty()) {
        target = CheckOutputTarget(options.outFile, tracks);
    }
    if (!options.ipcServer.empty()) {
        ipc = std::make_unique<IpcServer>(options.ipcServer);
    }
    PlayPlan plan;
    plan.trackCount = tracks.size();
    plan.order = order;
    plan.replayGain = options.replayGain;
    plan.loop = options.loop;
    plan.startSeconds = options.startSeconds;
    plan.endSeconds = options.endSeconds;
    auto open = [this, stdinRead = false](std::size_t index) mutable {
        const std::string& path = tracks[index];
        if (path == "-") {
            // A pipe plays once: a second pass of --loop finds it at its end.
            if (stdinRead) {
                throw PlayError("standard input cannot be played again: it was read to its end");
            }
            stdinRead = true;
        }
        return path.empty() ? OpenTrackMemory(MakeDemoWav(), "the demo") : OpenTrackFile(path);
    };
    // A decoding error ends the run, a warning or a skipped track is printed: each wakes the
    // main loop.
    plan.oneFormatOnly = target.has_value();
    plan.gapless = options.gapless;
    plan.format = options.outFormat;
    if (target && !plan.format) {
        plan.format = RenderFormat(tracks);
    }
    // A track queued tells when it will be heard (WaitMs).
    provider = std::make_unique<DecodeAheadProvider>(
        open, plan, QueueSeconds, [this] { wake.Notify(); }, [this] { wake.Notify(); });
    int status = 0;
    if (WaitForAudio(status)) {
        if (target) {
            StartRender(*target);
        }
        OpenOutput();
        SayWarnings(); // tracks the device refused
        ApplyVolume();
        StartPlayback();
        FollowTrack();
        status = Loop();
    }

    // Stopped first, the clock holds still at the last frame played.
    if (renderer && !paused) {
        StopPlayback();
    }
    const bool ended = sequence.State() == TrackSequencer::Phase::Ended;
    const std::int64_t finalUs = sequence.FinalPositionUs(PositionUs(), provider->Extent().frames);
    const std::uint64_t segmentPlayed = SegmentPlayedFrames();
    // Nothing more is to be heard: the end has been, or a quit cuts it off. SDL's close would
    // wait for the sound server's next request and then two device blocks more, 100 to 400 ms in
    // which a quit goes on sounding; the process's exit drops the stream at once instead.
    // A render's file, and the disk driver's, are written out by the close.
    leaveDeviceToExit = !disk && SdlCurrentDriver() != "disk";
    if (!leaveDeviceToExit) {
        CloseDevice();
    }
    SayWarnings();
    const std::size_t failed = failedBefore + provider->FailedTracks();
    std::string written;
    if (disk) {
        const std::uint64_t frames = disk->Finish(ended, segmentPlayed);
        written = ", wrote " + disk->Name() + " (" + std::to_string(frames) + " frames)";
    }
    ui.ClearLine();
    std::printf("kelbry-play: %llu frames played, final position %.3f s%s\n",
                static_cast<unsigned long long>(sequence.PlayedBefore() + segmentPlayed),
                double(finalUs) / 1e6, written.c_str());
    std::fflush(stdout);
    if (status == 0 && failed > 0) {
        Say(std::to_string(failed) + (failed == 1 ? " file" : " files") + " of " +
            std::to_string(tracks.size() + failedBefore) + " could not be played");
        return 1;
    }
    return status;
}

// The segment's frames played: all of them at its end, otherwise what the clock has passed.
std::uint64_t PlaySession::SegmentPlayedFrames() const {
    return provider ? sequence.SegmentPlayedFrames(PositionUs(), provider->Extent().frames) : 0;
}

void PlaySession::StartRender(const OutputTarget& target) {
    const auto start = provider->SegmentStart();
    disk = std::make_unique<DiskRender>(
        target, options.fast, start ? start->track->format : sequence.Format(),
        [this] { return provider->Extent(); }, [this] { return provider->Starved(); },
        [this] { wake.Notify(); });
    disk->RouteSdlAudio();
    // A decoder that is merely behind leaves no silence in the file.
    provider->WaitForDecoderBehind();
}

// Waits until the decoder has the first chunks, or stalls with some; quit signals and a quit
// command end the wait. False when asked to quit, with the exit status in `status`.
bool PlaySession::WaitForAudio(int& status) {
    const auto slowAfter = Clock::now() + ReadyTimeout;
    bool saidSlow = false;
    std::optional<Clock::time_point> quitBy; // a quit command came: the wait ends by then
    while (true) {
        if (quitBy && Clock::now() >= *quitBy) {
            status = 0;
            return false;
        }
        if (provider->WaitStartable(StartSeconds, StallTimeout, WaitSlice)) {
            break;
        }
        const std::string error = provider->Error();
        if (!error.empty()) {
            throw PlayError(error);
        }
        if (provider->Drained()) {
            NothingToPlay();
        }
        if (const int signal = Signals::QuitRequested()) {
            status = 128 + signal;
            return false;
        }
        std::vector<pollfd> fds = InputFds();
        if (poll(fds.data(), fds.size(), 0) > 0) {
            std::vector<Request> requests;
            TakeRequests(fds, requests);
            for (Request& request : requests) {
                if (!request.command && !request.client) {
                    Say(request.error);
                    continue;
                }
                // The commands before it, and the quit itself, run once playback starts, if it
                // starts soon: a script's quit ends a run that has begun, as it would have a
                // moment later. If the decoder is stuck, the quit ends the wait.
                if (request.command && request.command->kind == Command::Kind::Quit && !quitBy) {
                    quitBy = Clock::now() + QuitGrace;
                }
                pendingRequests.push_back(std::move(request));
            }
        }
        if (!saidSlow && Clock::now() >= slowAfter) {
            Say("waiting for audio from " + (tracks[0].empty() ? "the demo" : tracks[0]));
            saidSlow = true;
        }
    }
    SayWarnings();
    return true;
}

[[noreturn]] void PlaySession::NothingToPlay() {
    if (provider->OpenedTracks() == 0 && tracks.size() == 1) {
        throw PlayError(provider->FirstFailure()); // the one file's own story
    }
    SayWarnings();
    throw PlayError(provider->OpenedTracks() == 0 ? "none of the files could be played"
                                                  : "nothing to play");
}

// The end is taken from OnDrained, which comes once the last sample has been heard.
void PlaySession::OnRenderDone() {}

void PlaySession::OnDrained() {
    drained = true;
    wake.Notify();
}

void PlaySession::OnDeviceLost(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(deviceEventsMutex);
        deviceEvents.push_back("lost: the audio device is lost (" + reason +
                               "); playback goes on once it is back");
    }
    wake.Notify();
}

void PlaySession::OnDeviceRecovered(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(deviceEventsMutex);
        deviceEvents.push_back("back: the audio device is back" +
                               (name.empty() ? std::string() : " (" + name + ")") + "; playing on");
    }
    wake.Notify();
}

void PlaySession::ListDevices(const PlayOptions& options) {
    if (!options.driver.empty()) {
        setenv("SDL_AUDIODRIVER", options.driver.c_str(), 1);
    }
    std::vector<std::string> names;
    std::string why;
    {
        StderrHold quiet;
        boost::intrusive_ptr<Player::IAudioOutputDevice> device = Player::CreateAudioOutputDevice();
        boost::intrusive_ptr<Player::IAudioRenderer> renderer = device->GetRenderer();
        auto* devices = dynamic_cast<Player::IAudioOutputDeviceSelection*>(renderer.get());
        names = devices->ListOutputDevices();
        why = devices->LastFailure();
    }
    if (names.empty()) {
        throw PlayError("no output devices" + (why.empty() ? std::string() : ": " + why));
    }
    for (const std::string& name : names) {
        std::printf("%s\n", name.c_str());
    }
    std::fflush(stdout);
}

void PlaySession::SayDeviceEvents() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(deviceEventsMutex);
        lines.swap(deviceEvents);
    }
    // Each line begins with its kind ("lost: ", "back: "). A loss already told, by a set-up
    // that found no device, is not told again.
    for (const std::string& line : lines) {
        const bool lost = line.rfind("lost: ", 0) == 0;
        if (lost != deviceLost) {
            Say(line.substr(line.find(": ") + 2));
        }
        deviceLost = lost;
    }
}

// A driver named with --driver must open, and so must the disk driver of a render; only the
// automatic choice falls back to rendering a file.
void PlaySession::OpenOutput() {
    if (TryOpenDevice(false)) {
        return;
    }
    if (!options.driver.empty() && !streamRefused) {
        throw PlayError("cannot use the SDL audio driver '" + options.driver + "': " + openFailure +
                        " (SDL has: " + SdlAudioDrivers() + ")");
    }
    if (disk || !options.driver.empty()) {
        throw PlayError(openFailure);
    }
    const OutputTarget fallback = FallbackTarget(tracks);
    if (!options.device.empty()) {
        throw PlayError("the audio device \"" + options.device +
                        "\" could not be opened: " + openFailure);
    }
    Say("no audio device could be opened (" + openFailure + "); rendering to " + fallback.shown +
        " instead");
    provider->RequireOneFormat();
    StartRender(fallback);
    if (!TryOpenDevice(true)) {
        throw PlayError(openFailure);
    }
}

// Creates the plug-in's device and sets up the stream. False when no audio device can be opened.
bool PlaySession::TryOpenDevice(bool restart) {
    if (restart) {
        // The failed attempt took the first chunk: the segment starts over.
        if (const auto start = provider->SegmentStart(); start && start->track->seekable) {
            provider->Jump(start->track->index, start->trackFrame);
        }
        // As at the start: an input that stalls plays what it sent (a full queue would be waited
        // for until the time-out, a quit unread meanwhile).
        if (!provider->WaitStartable(StartSeconds, StallTimeout, ReadyTimeout)) {
            const std::string error = provider->Error();
            if (!error.empty()) {
                throw PlayError(error);
            }
            NothingToPlay();
        }
        SayWarnings();
    }
    provider->ResetDelivered();
    // Opening a device makes SDL and the libraries under it probe drivers and print; the player
    // says in its own words what failed.
    StderrHold quiet;
    SdlClearError();
    streamRefused = false;
    try {
        device = Player::CreateAudioOutputDevice();
    } catch (const std::exception&) {
        // No sound library: SDL's audio could not start.
        const std::string reason = SdlLastError();
        openFailure = reason.empty() ? "SDL's audio does not start" : reason;
        return false;
    }
    renderer = device->GetRenderer();
    control = device->GetControl();
    if (disk) {
        disk->TakeOutputOf(*renderer);
    }
    auto* devices = dynamic_cast<Player::IAudioOutputDeviceSelection*>(renderer.get());
    if (!options.device.empty() && !disk && !devices->SelectOutputDevice(options.device)) {
        throw PlayError(devices->LastFailure());
    }
    timing = dynamic_cast<Player::IAudioRendererTiming*>(renderer.get());
    selection = devices;
    // Unless asked otherwise: playback on a device at the player's own default, long blocks when
    // nothing can pause it, a render in real time as the plug-in chooses, a fast render in blocks
    // of FastRenderLatencyMs.
    int latencyMs = options.latencyMs;
    if (latencyMs == 0) {
        const bool attended = inputOpen && input.CanCommand();
        latencyMs = DefaultLatencyMs(disk != nullptr, options.fast, attended);
        if (!disk && !attended) {
            // libpulse reads it as each stream opens; a value the user set stays.
            setenv("PULSE_LATENCY_MSEC", UnattendedServerBufferMs, 0);
        }
    }
    if (timing && latencyMs != 0) {
        timing->SetDeviceBlockDuration(latencyMs * 1000LL);
    }
    switch (SetUpPlayable()) {
    case SetUpResult::Done:
        return true;
    case SetUpResult::ListOver:
        // Every track left was refused, each with its line.
        throw PlayError(provider->OpenedTracks() == provider->FailedTracks()
                            ? "none of the files could be played"
                            : "nothing to play");
    case SetUpResult::NoDevice:
        break;
    }
    CloseDevice();
    const std::string reason = SdlLastError();
    if (reason == "Audio subsystem is not initialized") {
        // The driver never started: its own reason is lost by now; SDL tells it again.
        const char* environment = std::getenv("SDL_AUDIODRIVER");
        openFailure = SdlAudioStartFailure(environment ? environment : "");
        return false;
    }
    // A render's disk driver opens whatever the stream: it refused the stream. Otherwise the
    // device itself could not be opened, as SDL says.
    streamRefused = disk != nullptr;
    openFailure = disk ? refusal : reason.empty() ? "SDL's driver opened no device" : reason;
    return false;
}

// Sets the renderer up for the segment the provider has ready. A track whose stream the device
// refuses while it opens for a stream any device plays is skipped for the next one, with its
// line; a list of one has only that to say, and ends with it. A render is not probed: its disk
// driver would start its file over.
PlaySession::SetUpResult PlaySession::SetUpPlayable() {
    while (const auto start = provider->SegmentStart()) {
        if (SetUpSegment()) {
            return SetUpResult::Done;
        }
        const std::string why = selection ? selection->LastFailure() : SdlLastError();
        refusal = "the audio device cannot play " + start->track->name + " (" +
                  start->track->format.Describe() + ")" + (why.empty() ? "" : ": " + why);
        sequence.SetUpFailed();
        if (disk || !probe.Opens(*renderer)) {
            return SetUpResult::NoDevice;
        }
        if (tracks.size() == 1) {
            throw PlayError(refusal);
        }
        // Its line comes with the other warnings, after the set-up: SDL's chatter may be held
        // from standard error now (StderrHold).
        provider->Refuse(start->track->index, refusal);
        provider->WaitReady(ReadyTimeout);
    }
    return SetUpResult::ListOver;
}

// A device lost while a segment is being set up is waited for as one lost while it plays; a
// render ends (see CheckOutput).
void PlaySession::AwaitDevice() {
    if (disk) {
        throw PlayError("the audio device stopped working: " + SdlCurrentDriver() + " lost it");
    }
    if (!deviceLost) {
        const std::string reason = SdlLastError();
        Say("the audio device is lost" + (reason.empty() ? std::string() : " (" + reason + ")") +
            "; playback goes on once it is back");
        deviceLost = true;
    }
    if (const auto start = provider->SegmentStart()) {
        sequence.AwaitDevice(*start);
    }
    retryAt = Clock::now() + DeviceRetryPeriod;
}

// Tries the waiting segment's set-up again. False when no track from there on can be played.
bool PlaySession::RetrySetUp() {
    // The failed attempts took the segment's first chunks: it starts over where it began.
    if (const auto start = provider->SegmentStart(); start && start->track->seekable) {
        provider->Jump(start->track->index, start->trackFrame);
        provider->WaitReady(ReadyTimeout);
    }
    return SetUpAndPlay();
}

// The renderer set up for the segment the provider has ready: its clock starts at the track
// frame of the segment's first chunk, and Initialize reads that chunk and opens the audio device
// in its format.
bool PlaySession::SetUpSegment() {
    const auto start = provider->SegmentStart();
    if (!start) {
        return false;
    }
    drained = false;
    renderer->SetStartingPosition(sequence.BeginSegment(*start));
    return renderer->Initialize(provider.get(), this);
}

// Releasing the last reference stops the playback thread and closes SDL's device.
void PlaySession::CloseDevice() {
    if (disk) {
        disk->DeviceClosing();
    }
    timing = nullptr;
    selection = nullptr;
    control.reset();
    renderer.reset();
    device.reset();
}

// Each pass reacts to what woke it. What can change the loop's decisions wakes it: the renderer's
// end notice (OnRenderDone), the provider's notices (an error, a warning, a track queued), a quit
// signal (Signals) and input. Time-outs wake it for the progress line, a render's loss check and
// the moment the next track of the segment is heard (WaitMs).
int PlaySession::Loop() {
    auto nextDraw = Clock::now();
    for (const Request& request : pendingRequests) {
        if (!Carry(request)) {
            return 0;
        }
    }
    pendingRequests.clear();
    while (true) {
        std::vector<pollfd> fds = InputFds();
        poll(fds.data(), fds.size(), WaitMs(nextDraw));
        wake.Drain();
        if (const int signal = Signals::QuitRequested()) {
            return 128 + signal;
        }
        std::vector<Request> requests;
        TakeRequests(fds, requests);
        for (const Request& request : requests) {
            if (!Carry(request)) {
                return 0;
            }
        }
        if (ipc) {
            ipc->DropFinished();
        }
        SayWarnings();
        const std::string error = provider->Error();
        if (!error.empty()) {
            throw PlayError(error);
        }
        SayDeviceEvents();
        CheckOutput();
        if (sequence.State() == TrackSequencer::Phase::AwaitingDevice && Clock::now() >= retryAt &&
            !RetrySetUp()) {
            sequence.End();
            return 0;
        }
        if (ReachedEnd()) {
            if (!provider->NextSegmentWaiting() || !StartNextSegment()) {
                // A track that began and ended between two looks (a fast render) is named too.
                FollowTrack();
                sequence.End();
                return 0;
            }
        }
        FollowTrack();
        if (ui.ShowsProgress() && Clock::now() >= nextDraw) {
            ProgressState state;
            state.positionUs = TrackPositionUs();
            state.durationUs = TrackDurationUs();
            state.volume = volume;
            state.paused = paused;
            state.muted = muted;
            state.shuffled = order->Shuffled();
            if (const auto& heard = sequence.Heard()) {
                state.track = heard->track->index + 1;
                state.trackCount = tracks.size();
                state.name = TrackHeadline(ShownTags(*heard->track), TrackName(heard->track->name));
            }
            ui.Draw(state);
            nextDraw = Clock::now() + TickPeriod;
        }
    }
}

// A render that cannot be written ends the run, and so does a lost device while rendering: the
// disk driver's output is gone. A sound card or server that goes away is waited for: the renderer
// tells its loss and its return (SayDeviceEvents).
void PlaySession::CheckOutput() {
    if (!disk) {
        return;
    }
    const std::string error = disk->Error();
    if (!error.empty()) {
        throw PlayError(error);
    }
    if (!paused && !renderer->IsPlaying()) {
        throw PlayError("the audio device stopped working: " + SdlCurrentDriver() + " lost it");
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
    // A render's lost device ends the run; the loop looks while playing.
    if (disk && !paused) {
        wait = wait ? std::min(*wait, LossCheckPeriod) : LossCheckPeriod;
    }
    if (sequence.State() == TrackSequencer::Phase::AwaitingDevice) {
        const auto until =
            std::max(std::chrono::ceil<milliseconds>(retryAt - now), milliseconds(0));
        wait = wait ? std::min(*wait, until) : until;
    }
    // The next track of the segment: its line is due once it is heard. One not queued yet wakes
    // the loop when it is (the provider's notice).
    if (const auto& heard = sequence.Heard();
        heard && !paused && sequence.State() == TrackSequencer::Phase::Playing) {
        if (const auto next = provider->TrackAfter(heard->segmentFrame)) {
            const auto until = std::chrono::ceil<milliseconds>(std::chrono::microseconds(
                                   sequence.UsUntil(*next, PositionUs()))) +
                               milliseconds(1);
            wait = wait ? std::min(*wait, until) : until;
        }
    }
    return wait ? int(wait->count()) : -1;
}

std::vector<pollfd> PlaySession::InputFds() const {
    std::vector<pollfd> fds = {{wake.ReadFd(), POLLIN, 0}, {inputOpen ? input.fd : -1, POLLIN, 0}};
    if (ipc) {
        ipc->AddPollFds(fds);
    }
    return fds;
}

// Standard input's errors come before its commands, as they always did; the socket's lines keep
// their order.
void PlaySession::TakeRequests(const std::vector<pollfd>& fds, std::vector<Request>& out) {
    if (fds[1].revents != 0) {
        ReadCommands read;
        ReadInput(read);
        for (const std::string& error : read.errors) {
            out.push_back({std::nullopt, error, std::nullopt});
        }
        for (const Command& command : read.commands) {
            out.push_back({command, {}, std::nullopt});
        }
    }
    if (ipc) {
        std::vector<IpcRequest> lines;
        ipc->Serve(&fds[2], lines);
        for (IpcRequest& line : lines) {
            out.push_back({line.command, std::move(line.error), line.client});
        }
    }
}

bool PlaySession::Carry(const Request& request) {
    if (request.command) {
        return Execute(*request.command, request.client);
    }
    if (request.client) {
        ipc->Reply(*request.client, "error: " + request.error);
    } else {
        Say(request.error);
    }
    return true;
}

void PlaySession::Answer(std::optional<std::uint64_t> client, const std::string& line) {
    if (client) {
        ipc->Reply(*client, line);
        return;
    }
    ui.ClearLine();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PlaySession::ReadInput(ReadCommands& read) {
    char bytes[512];
    const ssize_t n = ::read(input.fd, bytes, sizeof bytes);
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

bool PlaySession::Execute(const Command& command, std::optional<std::uint64_t> client) {
    using Kind = Command::Kind;
    // A command applies to the track heard now, which may have begun since the last look.
    FollowTrack();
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
        return SeekTo(command.seconds);
    case Kind::SeekBy:
        return SeekTo(double(TrackPositionUs()) / 1e6 + command.seconds);
    case Kind::SetVolume:
        SetVolume(command.volume);
        break;
    case Kind::ChangeVolume:
        SetVolume(volume + command.volume * VolumeKeyStep(options.volumeCurve));
        break;
    case Kind::ToggleMute:
        muted = !muted;
        ApplyVolume();
        break;
    case Kind::Next:
        if (const auto next = sequence.NextTrack()) {
            return JumpTo(*next, std::nullopt);
        }
        return false; // past the last track: the list is over
    case Kind::Previous: {
        const std::size_t target = sequence.PreviousTrack();
        const auto& heard = sequence.Heard();
        if (target == sequence.CommandTrack() && heard && !heard->track->seekable) {
            Say("cannot go back to the start of " + heard->track->name + ": it is not seekable");
            break;
        }
        return JumpTo(target, std::nullopt);
    }
    case Kind::ToggleShuffle:
        // The track heard stays; the ones after it follow in the new order. One the decoder
        // has already begun (the last two seconds of a track) plays first.
        order->SetShuffled(!order->Shuffled(), sequence.CommandTrack());
        break;
    case Kind::Position: {
        char line[32];
        std::snprintf(line, sizeof line, "%.3f", double(TrackPositionUs()) / 1e6);
        Answer(client, line);
        break;
    }
    case Kind::Status:
        Answer(client, StatusLine());
        break;
    case Kind::Quit:
        return false;
    }
    return true;
}

// "position=12.345 duration=180.000 volume=80 muted=no paused=no shuffle=no track=2/5
// title="A song" artist=Band album="" file=NAME": words of name=value; the tags one word each
// (QuoteStatusValue), the file last and as it is, as it may hold spaces; a duration not known
// is -1.
std::string PlaySession::StatusLine() const {
    const std::int64_t durationUs = TrackDurationUs();
    const auto& heard = sequence.Heard();
    const TrackTags tags = heard ? ShownTags(*heard->track) : TrackTags{};
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "position=%.3f duration=%.3f volume=%d muted=%s paused=%s shuffle=%s "
                  "track=%zu/%zu",
                  double(TrackPositionUs()) / 1e6, durationUs < 0 ? -1.0 : double(durationUs) / 1e6,
                  volume, muted ? "yes" : "no", paused ? "yes" : "no",
                  order->Shuffled() ? "yes" : "no", heard ? heard->track->index + 1 : 0,
                  tracks.size());
    return numbers + (" title=" + QuoteStatusValue(tags.title)) +
           " artist=" + QuoteStatusValue(tags.artist) + " album=" + QuoteStatusValue(tags.album) +
           " file=" + (heard ? heard->track->name : "");
}

TrackTags PlaySession::ShownTags(const TrackInfo& track) const {
    TrackTags tags = track.tags;
    if (tags.title.empty() && track.index < listTitles.size()) {
        tags.title = listTitles[track.index];
    }
    return tags;
}

// True once the renderer has told that the last sample of the segment has been heard. The
// provider says where its segment ends (IAudioStreamEnd), so a decoder that merely fell behind
// brings no notice; it is asked again in case of a notice from before a jump.
bool PlaySession::ReachedEnd() {
    return drained.exchange(false) && provider->Drained();
}

// The renderer's Start and Stop, told to a render, whose pace follows them (see DiskRender).
void PlaySession::StartPlayback() {
    renderer->Start();
    if (disk) {
        disk->SetStopped(false);
    }
}

void PlaySession::StopPlayback() {
    if (disk) {
        disk->SetStopped(true);
    }
    renderer->Stop();
}

void PlaySession::SetPaused(bool pause) {
    if (pause == paused) {
        return;
    }
    paused = pause;
    if (sequence.State() == TrackSequencer::Phase::AwaitingDevice) {
        return; // nothing is set up to play: the set-up starts it, or not
    }
    if (pause) {
        StopPlayback();
    } else {
        StartPlayback();
    }
}

void PlaySession::SetVolume(int newVolume) {
    volume = std::clamp(newVolume, 0, 100);
    muted = false;
    ApplyVolume();
}

// The plug-in's volume means what it always did; the curve decides the level it is given.
void PlaySession::ApplyVolume() {
    control->SetVolume(muted ? 0 : PluginLevel(options.volumeCurve, volume));
}

bool PlaySession::SeekTo(double seconds) {
    const auto frame = sequence.SeekFrame(seconds);
    if (!frame) {
        return true; // nothing plays yet
    }
    const TrackInfo& track = *sequence.Heard()->track;
    if (!track.seekable) {
        Say("cannot seek: " + track.name + " is not seekable");
        return true;
    }
    // To the end of the last track (as mpv does, also while paused): the list is over.
    return JumpTo(track.index, *frame);
}

// The renderer never seeks the provider: it is paused so that it reads nothing while the decoder
// moves, then set to where the next chunks start; in another format, set up anew.
bool PlaySession::JumpTo(std::size_t track, std::optional<std::int64_t> frame) {
    if (!paused) {
        StopPlayback();
    }
    sequence.LeaveSegment(SegmentPlayedFrames());
    provider->Jump(track, frame);
    provider->WaitReady(ReadyTimeout);
    SayWarnings();
    auto start = provider->SegmentStart();
    if (!start && provider->NextSegmentWaiting()) {
        // The jump landed at the end of its track, and the next one is in another format.
        provider->StartNextSegment();
        provider->WaitReady(ReadyTimeout);
        SayWarnings();
        start = provider->SegmentStart();
    }
    if (!start) {
        return false; // no track from there on plays
    }
    if (sequence.NeedsSetUp(*start)) {
        return SetUpAndPlay();
    }
    renderer->SetStartingPosition(sequence.BeginSegment(*start));
    drained = false;
    if (!paused) {
        StartPlayback();
    }
    FollowTrack();
    return true;
}

// The next track is in another format: the renderer is set up for it as soon as the last one
// has left, so that the gap is only the device's reopening.
bool PlaySession::StartNextSegment() {
    // Stopped first: a running playback thread would take the new track's first chunks into the
    // old stream.
    StopPlayback();
    // The segment's last frame has played.
    sequence.LeaveSegment(provider->Extent().frames);
    provider->StartNextSegment();
    if (!provider->WaitReady(ReadyTimeout)) {
        return false;
    }
    if (!disk && !SdlDriverOpensOneDevice() && PlayOnAnotherDevice()) {
        return true;
    }
    return SetUpAndPlay();
}

// Playing on a device, the next segment gets a plug-in device of its own, started before the
// last one closes: SDL holds a closing device for two of its blocks, which would otherwise add to
// the gap. The new device takes the last one's output device and block duration. False, with the
// last device back in place and the segment starting over, when the new one cannot be set up:
// SetUpAndPlay then tries the last one, and tells what it cannot play.
bool PlaySession::PlayOnAnotherDevice() {
    boost::intrusive_ptr<Player::IAudioOutputDevice> previous = std::move(device);
    boost::intrusive_ptr<Player::IAudioRenderer> previousRenderer = std::move(renderer);
    boost::intrusive_ptr<Player::IAudioRendererControl> previousControl = std::move(control);
    Player::IAudioRendererTiming* const previousTiming = timing;
    Player::IAudioOutputDeviceSelection* const previousSelection = selection;
    bool playing = false;
    {
        StderrHold quiet;
        try {
            device = Player::CreateAudioOutputDevice();
        } catch (const std::exception&) {
            device.reset();
        }
        if (device) {
            renderer = device->GetRenderer();
            control = device->GetControl();
            timing = dynamic_cast<Player::IAudioRendererTiming*>(renderer.get());
            selection = dynamic_cast<Player::IAudioOutputDeviceSelection*>(renderer.get());
            playing = (!previousSelection || !selection ||
                       selection->SelectOutputDevice(previousSelection->SelectedOutputDevice())) &&
                      (!previousTiming || !timing ||
                       timing->SetDeviceBlockDuration(previousTiming->GetDeviceBlockDuration())) &&
                      SetUpSegment();
        }
    }
    if (!playing) {
        control.reset();
        renderer.reset();
        device = std::move(previous);
        renderer = std::move(previousRenderer);
        control = std::move(previousControl);
        timing = previousTiming;
        selection = previousSelection;
        // The failed attempt took the segment's first chunk.
        if (const auto start = provider->SegmentStart(); start && start->track->seekable) {
            provider->Jump(start->track->index, start->trackFrame);
            provider->WaitReady(ReadyTimeout);
        }
        return false;
    }
    SayWarnings();
    Play();
    // The last device closes now, while the new one plays.
    return true;
}

// Sets the renderer up for the segment the provider has ready and plays it unless paused; with no
// device, waits for one. False when no track from there on can be played.
bool PlaySession::SetUpAndPlay() {
    const SetUpResult result = SetUpPlayable();
    SayWarnings();
    switch (result) {
    case SetUpResult::Done:
        break;
    case SetUpResult::ListOver:
        return false;
    case SetUpResult::NoDevice:
        AwaitDevice();
        return true;
    }
    Play();
    return true;
}

// Plays the segment just set up, unless paused.
void PlaySession::Play() {
    if (deviceLost) {
        Say("the audio device is back; playing on");
        deviceLost = false;
    }
    ApplyVolume();
    if (!paused) {
        StartPlayback();
    }
    FollowTrack();
}

void PlaySession::FollowTrack() {
    if (sequence.State() != TrackSequencer::Phase::Playing) {
        return;
    }
    // Every track the clock has reached since the last look gets its line, in order, also one
    // that began and ended between two looks (a fast render of short tracks).
    const std::int64_t frame = sequence.SegmentFrameAt(PositionUs());
    // The segment's first track is the first one heard, also when the first look comes with the
    // clock already past it.
    if (!sequence.Heard() && frame >= 0) {
        TellTrack(sequence.Follow(provider->TrackAt(0)));
    }
    while (const auto& heard = sequence.Heard()) {
        const auto next = provider->TrackAfter(heard->segmentFrame);
        if (!next || next->segmentFrame > frame) {
            break;
        }
        TellTrack(sequence.Follow(next));
    }
    TellTrack(sequence.Follow(provider->TrackAt(frame)));
}

// The conversion note of the track heard, once a run, and its start line when `newTrack`.
void PlaySession::TellTrack(bool newTrack) {
    if (!sequence.Heard()) {
        return;
    }
    const TrackInfo& track = *sequence.Heard()->track;
    if (!track.conversionNote.empty() && noted.insert(track.conversionNote).second) {
        Say("note: " + track.conversionNote);
    }
    if (newTrack && !options.quiet) {
        ui.ClearLine();
        const std::string converted =
            track.convertedFrom.empty() ? "" : " (converted from " + track.convertedFrom + ")";
        std::printf("kelbry-play: playing %zu/%zu %s: %s, %s%s, %s%s\n", track.index + 1,
                    tracks.size(), TrackHeadline(ShownTags(track), track.name).c_str(),
                    track.codecName.c_str(), track.format.Describe().c_str(), converted.c_str(),
                    FormatTime(TrackDurationUs()).c_str(),
                    track.gainNote.empty() ? "" : (", " + track.gainNote).c_str());
        std::fflush(stdout);
    }
}

void PlaySession::SayWarnings() {
    for (const std::string& warning : provider->TakeWarnings()) {
        Say("warning: " + warning);
    }
}

// The position being heard: what the device was handed, less what it still holds.
std::int64_t PlaySession::PositionUs() const {
    if (timing) {
        return timing->GetPresentationPosition();
    }
    return renderer ? renderer->GetCurrentPosition() : 0;
}

std::int64_t PlaySession::TrackPositionUs() const {
    return sequence.TrackPositionUs(PositionUs());
}

std::int64_t PlaySession::TrackDurationUs() const {
    return sequence.TrackDurationUs();
}

void PlaySession::Say(const std::string& line) {
    ui.ClearLine();
    std::fprintf(stderr, "kelbry-play: %s\n", line.c_str());
}

} // namespace Kelbry::Play
