// One run of the player: drives the plug-in's renderer as a host does, from the first track's
// decoder to the last block of the last track played.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "PlayOptions.h"
#include "TrackSequencer.h"
#include "decode/DecodeAheadProvider.h"
#include "interfaces/IAudioOutputDevice.h"
#include "interfaces/IAudioOutputDeviceSelection.h"
#include "interfaces/IAudioRenderEventListener.h"
#include "interfaces/IAudioRendererTiming.h"
#include "ipc/IpcServer.h"
#include "output/DeviceProbe.h"
#include "output/DiskRender.h"
#include "output/OutputTarget.h"
#include "terminal/CommandReader.h"
#include "terminal/TerminalUi.h"
#include "terminal/WakePipe.h"

namespace Kelbry::Play {

class PlaySession final : public Player::IAudioRenderEventListener {
public:
    using Clock = std::chrono::steady_clock;

    // Plays `tracks` in order (an empty path: the built-in demo). `failedBefore` counts files
    // that already failed (play lists that could not be read): they make the exit status 1.
    // `listTitles` gives, by track, the title its play list named it by (#EXTINF), or empty.
    PlaySession(const PlayOptions& options, std::vector<std::string> tracks,
                std::size_t failedBefore, std::vector<std::string> listTitles = {});
    // Shuts down (see Shutdown), waiting for the decoder however long it takes.
    ~PlaySession() override;

    // Plays to the end, a quit command or a quit signal, and prints the summary line. Returns
    // the exit status. Throws PlayError for an error the player reports and exits 1 on; a render
    // that has not completed then leaves no file behind, and its target as it was.
    int Run();
    // Closes the device and stops the decoder. False when the decoder is stuck in a read (a pipe
    // that sends nothing), or when Run left the device to the process's exit: the process must
    // then end at once, without destroying this object.
    bool Shutdown();
    // Gives the terminal back before the process ends without destructors.
    void RestoreTerminal() { ui.Restore(); }

    // On the renderer's playback thread, with no renderer lock held: only note the event and
    // wake the main loop, which acts on it on its own thread.
    void OnRenderDone() override;
    void OnDeviceLost(const std::string& reason) override;
    void OnDeviceRecovered(const std::string& name) override;
    void OnDrained() override;

    // Prints SDL's output devices, one a line (--list-devices).
    static void ListDevices(const PlayOptions& options);

private:
    // Set-up.
    bool WaitForAudio(int& status); // false: asked to quit meanwhile
    [[noreturn]] void NothingToPlay();
    void StartRender(const OutputTarget& target);
    void OpenOutput();
    bool TryOpenDevice(bool restart);
    void CloseDevice();

    // The main loop and what it does.
    int Loop();
    void CheckOutput();
    std::uint64_t SegmentPlayedFrames() const;
    int WaitMs(Clock::time_point nextDraw) const;
    // A command, or a line that is not one, from standard input or a client of the socket.
    struct Request {
        std::optional<Command> command;
        std::string error;
        std::optional<std::uint64_t> client; // none: standard input or the keys
    };
    // The descriptors to poll for input: the wake pipe, standard input, the socket's.
    std::vector<pollfd> InputFds() const;
    // What poll reported as readable in `fds` (from InputFds), read into `out` in order.
    void TakeRequests(const std::vector<pollfd>& fds, std::vector<Request>& out);
    void ReadInput(ReadCommands& read);
    bool Carry(const Request& request);                                        // false: quit
    bool Execute(const Command& command, std::optional<std::uint64_t> client); // false: quit
    // A line for standard output, or for the socket's `client`.
    void Answer(std::optional<std::uint64_t> client, const std::string& line);
    bool ReachedEnd();
    bool StartNextSegment();    // false: nothing more to play
    bool PlayOnAnotherDevice(); // false: the last device is back, to be set up again
    bool JumpTo(std::size_t track, std::optional<std::int64_t> frame); // false: the list is over
    bool SetUpSegment(); // after WaitReady: the renderer in the segment's format
    enum class SetUpResult {
        Done,     // the renderer is set up for a segment
        ListOver, // every track left was refused
        NoDevice, // the device did not open (missing or lost)
    };
    SetUpResult SetUpPlayable();
    void AwaitDevice();
    bool SetUpAndPlay(); // false: the list is over
    void Play();         // the segment set up, unless paused
    bool RetrySetUp();   // the same
    void FollowTrack();  // notes the track playing now; its first time, its start line
    void TellTrack(bool newTrack);
    void SayWarnings();
    std::string StatusLine() const;
    // The track's tags, with its play list's title where the file has none of its own.
    TrackTags ShownTags(const TrackInfo& track) const;
    void SayDeviceEvents(); // the loss and recovery notices since the last pass, one line each
    void StartPlayback();
    void StopPlayback();
    void SetPaused(bool pause);
    void SetVolume(int newVolume);
    bool SeekTo(double seconds); // false: past the end of the list
    void ApplyVolume();
    std::int64_t PositionUs() const;      // the renderer's, in the segment's time
    std::int64_t TrackPositionUs() const; // in the current track
    std::int64_t TrackDurationUs() const; // -1: unknown
    void Say(const std::string& line);

    const PlayOptions& options;
    const std::vector<std::string> tracks;
    const std::size_t failedBefore;
    const std::vector<std::string> listTitles;
    // Which track follows which; the decode thread and the commands share it.
    const std::shared_ptr<TrackOrder> order;
    TrackSequencer sequence;     // which track is heard, and what commands move to
    std::set<std::string> noted; // conversion notes printed: each once a run

    WakePipe wake;
    // Where commands and keys come from: standard input, or the terminal when standard input
    // carries the audio ("-"); none when there is no terminal then.
    struct CommandInput {
        explicit CommandInput(const std::vector<std::string>& tracks);
        ~CommandInput();
        // Whether a command or a key can ever come: from a terminal, a pipe, a socket or a file;
        // not from a closed input or a device such as /dev/null.
        bool CanCommand() const;
        int fd = -1;
        bool owned = false;
    } input{tracks};
    // Installs the signal handlers before `ui` takes the terminal over, so that no signal can
    // leave it in key mode.
    struct SignalHandlers {
        explicit SignalHandlers(int wakeFd);
    } signalHandlers{wake.WriteFd()};
    TerminalUi ui;
    CommandReader lines;
    KeyDecoder keys;
    bool inputOpen = true;
    std::string openFailure;    // why the last TryOpenDevice failed, in one line
    std::string refusal;        // why the last segment's set-up failed, in one line
    bool deviceLost = false;    // its loss has been told, its return not yet
    Clock::time_point retryAt;  // when a set-up that found no device is tried again
    bool streamRefused = false; // it failed because the device refused the stream's format
    std::vector<Request> pendingRequests; // read while waiting for the decoder at start

    std::unique_ptr<IpcServer> ipc; // --input-ipc-server

    std::unique_ptr<DiskRender> disk;              // rendering into a WAV, when set
    std::unique_ptr<DecodeAheadProvider> provider; // outlives the renderer that reads it
    DeviceProbe probe;                             // the same
    boost::intrusive_ptr<Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Player::IAudioRenderer> renderer;
    // The renderer's presentation clock, when it has one; belongs to `renderer`.
    Player::IAudioRendererTiming* timing = nullptr;
    // Why Initialize failed, in the plug-in's words; belongs to `renderer`.
    Player::IAudioOutputDeviceSelection* selection = nullptr;
    boost::intrusive_ptr<Player::IAudioRendererControl> control;

    // Set by the playback thread, taken by the main loop.
    std::atomic<bool> drained{false};
    std::mutex deviceEventsMutex;
    std::vector<std::string> deviceEvents; // guarded by deviceEventsMutex: lines to say
    bool paused = false;
    bool leaveDeviceToExit = false; // Run is done with a device only the exit closes
    bool muted = false;
    int volume = 100;
};

} // namespace Kelbry::Play
