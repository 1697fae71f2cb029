/*
 * Turns command-line arguments into a PlayOptions, or throws UsageError with a message for the
 * user. ParsePlayOptions walks the arguments once, splits an inline '=value' off a long option,
 * and takes values through a lambda that moves the loop's index on. Numeric values go through
 * ParseNumber and then a range check of their own. PlayUsage holds the help text, which has to
 * change together with the parser.
 */
#include "PlayOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Kelbry::Play {

namespace {

// A number that fills the whole argument, or nothing.
std::optional<double> ParseNumber(const std::string& text) {
    // Without this test an empty string would pass as 0: strtod reads nothing and leaves `end` on
    // the terminator.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would reject a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // "5s" stops at the 's' and "1e999" sets errno; "inf" and "nan" parse without complaint, so
    // only isfinite turns them away.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Goes by value, not spelling: "50", "50.0" and "5e1" all give 50, while "50.5" differs from its
// floor and fails. The range check comes before the cast, so the conversion to int cannot
// overflow.
int ParseVolume(const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value || *value != std::floor(*value) || *value < 0 || *value > 100) {
        throw UsageError("--volume takes a whole number from 0 to 100, not '" + text + "'");
    }
    return int(*value);
}

// Fractions are kept and there is no upper limit here, since the file's length is not known yet;
// PlaySession::Run compares the start with it.
double ParseStart(const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value || *value < 0) {
        throw UsageError("--start takes a number of seconds, 0 or more, not '" + text + "'");
    }
    return *value;
}

} // namespace

PlayOptions ParsePlayOptions(const std::vector<std::string>& args) {
    PlayOptions options;
    bool driverGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // Stays unset without an '=', which keeps "--out=" (an empty value) apart from "--out"
        // (value in the next argument).
        std::optional<std::string> inlineValue;
        // Only arguments starting with "--" are split, so a file named "a=b.wav" stays whole. The
        // first '=' is the one that counts: "--out=a=b.wav" gives the value "a=b.wav".
        if (name.rfind("--", 0) == 0) {
            const auto equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        // The value of an option that takes one: after '=' or as the next argument.
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                throw UsageError(name + " needs a value");
            }
            // Advancing `i` keeps the loop from reading the value again as an option or a file.
            // The argument is taken whatever it starts with, so "--start -5" reaches ParseStart
            // and gets its range message.
            return args[++i];
        };
        auto noValue = [&] {
            if (inlineValue) {
                throw UsageError(name + " takes no value");
            }
        };

        if (name == "--help" || name == "-h") {
            noValue();
            // Parsing goes on after this, so a bad argument later in the line still throws.
            options.help = true;
        } else if (name == "--out") {
            options.outFile = value();
            // An empty name has to be refused because an empty outFile means that --out was not
            // given, both below and in PlaySession.
            if (options.outFile.empty()) {
                throw UsageError("--out needs a file name");
            }
        } else if (name == "--fast") {
            noValue();
            options.fast = true;
        } else if (name == "--volume") {
            options.volume = ParseVolume(value());
        } else if (name == "--start") {
            options.startSeconds = ParseStart(value());
        } else if (name == "--driver") {
            options.driver = value();
            driverGiven = true;
            if (options.driver.empty()) {
                throw UsageError("--driver needs an SDL audio driver name");
            }
        } else if (name == "--quiet" || name == "-q") {
            noValue();
            options.quiet = true;
        } else if (name == "--") {
            // Takes the next argument as the file even if it starts with a dash, as in "--
            // -x.wav". It must be the last one; a "--" with nothing after it is accepted.
            if (i + 1 < args.size()) {
                if (!options.file.empty() || i + 2 < args.size()) {
                    throw UsageError("only one file can be played at a time");
                }
                options.file = args[++i];
            }
        } else if (name.size() > 1 && name[0] == '-') {
            throw UsageError("unknown option '" + args[i] + "'");
        } else if (!options.file.empty()) {
            throw UsageError("only one file can be played at a time ('" + options.file + "' and '" +
                             name + "')");
        } else {
            options.file = name;
        }
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (driverGiven && !options.outFile.empty()) {
        throw UsageError("--driver and --out cannot be combined: --out uses SDL's disk driver");
    }
    return options;
}

std::string PlayUsage() {
    return R"(Usage: kelbry-play [options] [FILE]

Plays FILE through the Kelbry SDL audio output plug-in, decoded with FFmpeg: M4A (AAC, ALAC),
MP3, Ogg Vorbis, Opus, FLAC, WavPack, WAV, AIFF, the audio track of a video file, and whatever
else the installed FFmpeg reads. FILE - reads standard input. Without FILE it plays a short
built-in demo.

Options:
  --out FILE.wav    render into FILE.wav through SDL's disk driver instead of a sound card;
                    the WAV is in the stream's own sample format
  --fast            when rendering to a file, do not wait for real time
  --volume N        start at volume N, 0 to 100 (default 100)
  --start SECONDS   start playing SECONDS into the file
  --driver NAME     use the SDL audio driver NAME (for example pulseaudio or alsa)
  --quiet           show no progress line
  --help            show this text and exit

Keys, when standard input is a terminal:
  space             pause or resume
  left, right       seek 5 seconds back or forward
  up, down          volume up or down by 10
  q                 quit

Commands, one a line, when standard input is not a terminal:
  pause             pause playback
  resume            resume playback
  seek SECONDS      go to SECONDS from the start of the file
  volume N          set the volume, 0 to 100
  position          print the current position in seconds, on a line of its own
  quit              stop and exit
The end of standard input does not stop playback.

Samples play in the file's own format where the plug-in has it (unsigned 8-bit, signed 16-bit,
signed 32-bit, 32-bit float); other encodings play in the nearest wider one (24-bit as signed
32-bit, double as float, signed 8-bit as unsigned 8-bit, lossy ones as float, exactly as FFmpeg
decodes them), and the player says so once. A file cut short or damaged plays as far as it can
be decoded, with a warning.

When no audio device can be opened and --out is not given, the player says so and renders to
kelbry-play-out.wav in the current folder instead. A rendered WAV holds the bytes the plug-in
handed to SDL from the first sound to the last: the silence the device played before playback
started and after it ended is not kept (nor, therefore, digital silence at the very start and
end of the file).

Exit status: 0 at the end of the data or on quit, 1 on an error (one line on standard error),
128 + the signal's number on SIGINT, SIGTERM or SIGHUP (after the summary line).
)";
}

} // namespace Kelbry::Play
