// The player's command line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/PlayFormat.h"
#include "decode/ReplayGain.h"
#include "output/VolumeCurve.h"

namespace Kelbry::Play {

struct PlayOptions {
    std::vector<std::string> files; // tracks and .m3u lists in order; none: the built-in demo
    std::string outFile;            // --out: render into this WAV file instead of playing
    bool fast = false;              // --fast: no real-time pacing when rendering to a file
    // --out-format: the rendered file's format; none: the first track's rate and channels in
    // the widest sample format of the list
    std::optional<StreamFormat> outFormat;
    bool gapless = false;     // --gapless=yes: every track converted to the first track's format
    int volume = 100;         // --volume, 0 to 100
    double startSeconds = 0;  // --start, in each track
    double endSeconds = -1;   // --end, or --start plus --length; negative: none
    bool loop = false;        // --loop: the list again after its last track
    std::string driver;       // --driver: an SDL audio driver name
    std::string device;       // --device: an output device by SDL's name; "" the default
    bool listDevices = false; // --list-devices
    int latencyMs = 0;        // --latency: the device block in ms; 0: the player's default
    bool quiet = false;       // --quiet: no progress line
    bool shuffle = false;     // --shuffle: the list in a random order, anew at each --loop
    ReplayGainSettings replayGain; // --replaygain, --replaygain-clip, -preamp, -fallback
    VolumeCurve volumeCurve = VolumeCurve::Linear; // --volume-curve
    std::string ipcServer; // --input-ipc-server: a Unix socket for commands; "" none
    bool help = false;     // --help
    bool version = false;  // --version
};

// The range of --latency, the plug-in's range of device block durations.
constexpr int MinLatencyMs = 1;
constexpr int MaxLatencyMs = 250;
// The device block when playing on a device and --latency is not given: about twice the plug-in's
// own, which halves the callbacks the sound server serves while pause, resume and seeks still take
// effect within a tenth of a second. Rendering to a file in real time keeps the plug-in's choice.
constexpr int PlayingLatencyMs = 46;
// When nothing can pause, seek or skip (standard input closed or a device such as /dev/null, and
// no terminal for keys), no reaction is waited for: long blocks, and on PulseAudio a server buffer
// of half a second (unless PULSE_LATENCY_MSEC says otherwise), spare the player and the server
// most of their wake-ups. Half a second costs the server no more than two seconds (measured),
// and a quit is heard within about a third of a second: SDL's audio thread lets the stream close
// only once the server next asks it for data, which takes longer the longer the buffer (0.9 to
// 1.0 s with two seconds).
constexpr int UnattendedLatencyMs = 100;
constexpr const char* UnattendedServerBufferMs = "500";
// The block of a fast render, which opens no device: the player takes the renderer's output
// itself, block by block. Long blocks make fewer of the callback's fixed costs (its locks, the
// clock it reads); measured on 5 minutes of CD audio, 93 ms (4096 frames) took 116 ms of CPU
// against 121 ms with 23 ms blocks and 127 ms with 3 ms ones.
constexpr int FastRenderLatencyMs = 93;

// The device block to ask for, in ms, when --latency is not given; 0 leaves it to the plug-in.
int DefaultLatencyMs(bool rendering, bool fast, bool commandsCanCome);

// Parses the arguments after the program name. Throws UsageError naming the offending argument.
PlayOptions ParsePlayOptions(const std::vector<std::string>& args);

// The text --help prints.
std::string PlayUsage();

// One line pointing at --help, appended to every usage error.
constexpr const char* UsageHint = "usage: kelbry-play [options] [FILE...]; see kelbry-play --help";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Kelbry::Play
