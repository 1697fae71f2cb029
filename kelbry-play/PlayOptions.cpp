/*
 * Turns the command-line arguments into one PlayOptions record, and supplies the help text and the
 * default length of a device block. ParsePlayOptions walks the arguments once, passes the text of
 * numbers, times and formats to small parsers built on ParseDecimal, and stores what they return.
 * Those parsers either return a value already checked against its range or throw a UsageError that
 * quotes the text. Rules that involve two options wait until the walk is over, so the order of the
 * options does not matter to them. The record is local until it is returned, so after an error the
 * caller has no half-filled one.
 */
#include "PlayOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "DecimalNumber.h"

namespace Kelbry::Play {

namespace {

// The whole-number test works on the value, not the spelling: "1e2" is 100 and "50.0" is 50, while
// "50.5" is refused.
int ParseVolume(const std::string& text) {
    const auto value = ParseDecimal(text);
    // The test for a missing value must stay first, since the comparisons after it read *value.
    if (!value || *value != std::floor(*value) || *value < 0 || *value > 100) {
        throw UsageError("--volume takes a whole number from 0 to 100, not '" + text + "'");
    }
    // Exact by now: the value is whole and between 0 and 100, so the conversion drops nothing and
    // cannot overflow.
    return int(*value);
}

// Seconds, 0 or more, for the option `name`: "90", "1:30" or "1:01:30.5", as mpv takes them.
double ParseSeconds(const std::string& name, const std::string& text) {
    // The total so far, in units of the field read last: hours become minutes and then seconds as
    // further fields arrive, so the number of fields need not be known beforehand.
    double seconds = 0;
    std::size_t start = 0;
    int fields = 0;
    bool valid = true;
    // Ends in two ways: a bad field clears `valid`, or the last field breaks out, and that one may
    // have cleared `valid` too. The test after the loop covers both.
    while (valid) {
        const auto colon = text.find(':', start);
        // For the last field `colon` is npos, and the oversized count makes substr take the rest
        // of the text. In "1:" the last field starts at the end of the text, which substr allows;
        // it is empty, and ParseDecimal refuses it.
        const std::string field = text.substr(start, colon - start);
        const auto value = ParseDecimal(field);
        const bool last = colon == std::string::npos;
        // Hours and minutes are whole numbers; minutes and seconds after a colon stay below 60.
        valid = value && *value >= 0 && field[0] != '+' && ++fields <= 3 &&
                (last || *value == std::floor(*value)) && (fields == 1 || *value < 60);
        // The order of the tests above matters: `value` is checked before it is read, and an empty
        // field stops there. `fields` is raised before it is compared with 1, so only the first
        // field may reach 60: "90:00" is 5400 seconds, "1:90" is refused. The '+' has a test of
        // its own because ParseDecimal accepts it.
        if (valid) {
            // "1:01:30.5" gives 1, then 1 * 60 + 1 = 61, then 61 * 60 + 30.5 = 3690.5.
            seconds = seconds * 60 + *value;
        }
        // Must come before `start` moves on: npos + 1 wraps round to 0, and the text would be read
        // again from its beginning.
        if (last) {
            break;
        }
        start = colon + 1;
    }
    if (!valid) {
        throw UsageError(name + " takes a time, 0 or more: SECONDS, MM:SS or HH:MM:SS, not '" +
                         text + "'");
    }
    return seconds;
}

// The lower limit of 1 keeps 0 free: in PlayOptions::latencyMs it means that --latency was not
// given.
int ParseLatency(const std::string& text) {
    const auto value = ParseDecimal(text);
    if (!value || *value != std::floor(*value) || *value < MinLatencyMs || *value > MaxLatencyMs) {
        throw UsageError("--latency takes a whole number of milliseconds from " +
                         std::to_string(MinLatencyMs) + " to " + std::to_string(MaxLatencyMs) +
                         ", not '" + text + "'");
    }
    return int(*value);
}

// Decibels for the option `name`, within ±60 dB: a gain beyond that is a typing error.
double ParseDecibels(const std::string& name, const std::string& text) {
    const auto value = ParseDecimal(text);
    if (!value || *value < -60 || *value > 60) {
        throw UsageError(name + " takes decibels from -60 to 60, not '" + text + "'");
    }
    return *value;
}

} // namespace

// "RATE:CHANNELS:FORMAT", as in 48000:2:s16; FORMAT is u8, s16, s32 or f32 (or float).
StreamFormat ParseOutFormat(const std::string& text) {
    // The order is part of the result: a name's position becomes the sample format index, the same
    // numbering as SoundFormatDesc::sampleFormat. A new name in the middle would shift those after
    // it.
    static constexpr const char* Names[] = {"u8", "s16", "s32", "f32"};
    // Builds the error without throwing it, so that the two places that refuse the text share one
    // message.
    const auto fail = [&] {
        return UsageError("--out-format takes RATE:CHANNELS:FORMAT (for example 48000:2:s16): "
                          "RATE from " +
                          std::to_string(MinSampleRate) + " to " + std::to_string(MaxSampleRate) +
                          " Hz, CHANNELS from " + std::to_string(MinChannels) + " to " +
                          std::to_string(MaxChannels) + ", FORMAT u8, s16, s32 or f32, not '" +
                          text + "'");
    };
    // In "48000:2:s16" the colons are at 5 and 7: the rate is the 5 characters from 0, the
    // channels the one character at 6, and the format name starts at 8.
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
        throw fail();
    }
    const auto rate = ParseDecimal(text.substr(0, first));
    const auto channels = ParseDecimal(text.substr(first + 1, second - first - 1));
    // Takes all that follows the second colon, so a third colon ends up in the name, which then
    // matches no entry and is refused.
    std::string name = text.substr(second + 1);
    // "float" is folded into "f32" before the search, so the table keeps one entry for each index.
    if (name == "float") {
        name = "f32";
    }
    // Compares contents, not pointers, since `name` is a std::string. Case counts: "S16" is not
    // found.
    const auto* found = std::find(std::begin(Names), std::end(Names), name);
    // Each optional is tested before it is read. The whole-number and range tests also make the
    // conversions below exact.
    if (!rate || *rate != std::floor(*rate) || *rate < MinSampleRate || *rate > MaxSampleRate ||
        !channels || *channels != std::floor(*channels) || *channels < MinChannels ||
        *channels > MaxChannels || found == std::end(Names)) {
        throw fail();
    }
    StreamFormat format;
    format.sampleRate = std::uint32_t(*rate);
    format.channels = unsigned(*channels);
    // "s16" is found at position 1, which becomes index 1. The end of the table, position 4, was
    // refused above.
    format.sampleFormat = Proc::AudioSampleFormatIndex(found - std::begin(Names));
    return format;
}

// Only these two spellings count; "Yes", "true" and an empty value are refused, not taken as no.
bool ParseYesNo(const std::string& name, const std::string& text) {
    if (text == "yes" || text == "no") {
        return text == "yes";
    }
    throw UsageError(name + " takes yes or no, not '" + text + "'");
}

// An option given twice keeps its last value, since each one is simply assigned, while file names
// add up in order. The first bad argument ends the parsing with its error, and the checks on
// combinations run only when every argument was accepted by itself.
PlayOptions ParsePlayOptions(const std::vector<std::string>& args) {
    PlayOptions options;
    bool driverGiven = false;
    // Kept apart from the record until the walk is over: --length counts from --start, which may
    // come later on the command line. Being optional, they also tell "not given" from a time of 0.
    std::optional<double> end;
    std::optional<double> length;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Matches at position 0 only. Names without the two dashes are not split, so a file called
        // "a=b.wav" stays whole.
        if (name.rfind("--", 0) == 0) {
            const auto equals = name.find('=');
            // The first '=' divides: "--out=a=b.wav" gives the name "--out" and the value
            // "a=b.wav". The value has to be copied before the name is cut short.
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        // The value of an option that takes one: after '=' or as the next argument.
        auto value = [&]() -> std::string {
            // "--volume=" counts as a value that is there but empty, so it does not take the next
            // argument; options for which empty text makes no sense test for it themselves.
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                throw UsageError(name + " needs a value");
            }
            // Moves the loop's own index, so that the value is not read again as an argument; a
            // second call for the same option would therefore take a further argument. A leading
            // dash does not matter here, which lets "--replaygain-preamp -5" work.
            return args[++i];
        };
        // Called by the plain switches, so that "--fast=no" is an error and does not turn the
        // switch on.
        auto noValue = [&] {
            if (inlineValue) {
                throw UsageError(name + " takes no value");
            }
        };

        // Only sets a flag: the arguments after it are still parsed, and a bad one still throws.
        if (name == "--help" || name == "-h") {
            noValue();
            options.help = true;
        } else if (name == "--out") {
            options.outFile = value();
            // An empty name has to be refused here, because an empty outFile means that no render
            // was asked for, and the checks below read it that way.
            if (options.outFile.empty()) {
                throw UsageError("--out needs a file name");
            }
            // "-" is standard input among the files played; as a target it would be taken for
            // standard output, which a render never writes to.
            if (options.outFile == "-") {
                throw UsageError("--out writes a file, not standard output: '-' is refused (./- "
                                 "names a file called '-')");
            }
        } else if (name == "--out-format") {
            options.outFormat = ParseOutFormat(value());
        } else if (name == "--gapless") {
            options.gapless = ParseYesNo(name, value());
        } else if (name == "--fast") {
            noValue();
            options.fast = true;
        } else if (name == "--volume") {
            options.volume = ParseVolume(value());
        } else if (name == "--start") {
            options.startSeconds = ParseSeconds(name, value());
        } else if (name == "--end") {
            // Not compared with the start yet, as --start may still follow.
            end = ParseSeconds(name, value());
        } else if (name == "--length") {
            length = ParseSeconds(name, value());
        } else if (name == "--loop") {
            noValue();
            options.loop = true;
        } else if (name == "--version") {
            noValue();
            options.version = true;
        } else if (name == "--driver") {
            options.driver = value();
            driverGiven = true;
            if (options.driver.empty()) {
                throw UsageError("--driver needs an SDL audio driver name");
            }
        } else if (name == "--device") {
            options.device = value();
            if (options.device.empty()) {
                throw UsageError("--device needs a device name (see --list-devices)");
            }
        } else if (name == "--list-devices") {
            noValue();
            options.listDevices = true;
        } else if (name == "--latency") {
            options.latencyMs = ParseLatency(value());
        } else if (name == "--shuffle") {
            noValue();
            options.shuffle = true;
        } else if (name == "--replaygain") {
            // Read once into a variable, because the error message needs the word again and
            // another call to value() could move on to the next argument.
            const std::string word = value();
            const auto mode = ParseReplayGainMode(word);
            if (!mode) {
                throw UsageError("--replaygain takes track, album or no, not '" + word + "'");
            }
            options.replayGain.mode = *mode;
        } else if (name == "--replaygain-clip") {
            const std::string word = value();
            if (word != "yes" && word != "no") {
                throw UsageError("--replaygain-clip takes yes or no, not '" + word + "'");
            }
            options.replayGain.preventClip = word == "yes";
        } else if (name == "--replaygain-preamp") {
            options.replayGain.preampDb = ParseDecibels(name, value());
        } else if (name == "--replaygain-fallback") {
            options.replayGain.fallbackDb = ParseDecibels(name, value());
        } else if (name == "--volume-curve") {
            const std::string word = value();
            const auto curve = ParseVolumeCurve(word);
            if (!curve) {
                throw UsageError("--volume-curve takes cubic or linear, not '" + word + "'");
            }
            options.volumeCurve = *curve;
        } else if (name == "--input-ipc-server") {
            options.ipcServer = value();
            if (options.ipcServer.empty()) {
                throw UsageError("--input-ipc-server needs a path for its socket");
            }
        } else if (name == "--quiet" || name == "-q") {
            noValue();
            options.quiet = true;
        } else if (name == "--") {
            // What follows "--" is taken as file names, even with a leading dash. `i` is the index
            // of "--" itself, hence the + 1; when it is the last argument, the range is empty.
            options.files.insert(options.files.end(), args.begin() + std::ptrdiff_t(i) + 1,
                                 args.end());
            break;
        } else if (name.size() > 1 && name[0] == '-') {
            // Quotes args[i], not `name`, so that the message shows the argument as typed, with
            // any "=value" that was cut off above.
            throw UsageError("unknown option '" + args[i] + "'");
        } else {
            options.files.push_back(name);
        }
    }
    // Counted over the finished list, so a "-" that came after "--" is included.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        throw UsageError("standard input ('-') can be played only once");
    }
    if (end && length) {
        throw UsageError("--end and --length cannot be combined");
    }
    // ParseSeconds accepts 0, which suits --start but would leave nothing of a track to play.
    if (length && *length <= 0) {
        throw UsageError("--length must be more than 0 seconds");
    }
    // "--start 1:00 --length 30" ends at 60 + 30 = 90 seconds. With neither --length nor --end,
    // endSeconds keeps its -1, which means no end.
    if (length) {
        options.endSeconds = options.startSeconds + *length;
    } else if (end) {
        // An end equal to the start is refused as well. Without --start the start is 0, so "--end
        // 0" fails here.
        if (*end <= options.startSeconds) {
            throw UsageError("--end must come after --start");
        }
        options.endSeconds = *end;
    }
    // Applies to any driver name, "disk" included, since --out brings its own choice of driver.
    if (driverGiven && !options.outFile.empty()) {
        throw UsageError("--driver and --out cannot be combined: --out uses SDL's disk driver");
    }
    if (options.outFormat && options.outFile.empty()) {
        throw UsageError("--out-format needs --out: it is the rendered file's format");
    }
    if (!options.device.empty() && !options.outFile.empty()) {
        throw UsageError("--device and --out cannot be combined: --out uses SDL's disk driver");
    }
    if (options.listDevices && !options.files.empty()) {
        throw UsageError("--list-devices plays nothing: it takes no FILE ('" +
                         options.files.front() + "')");
    }
    return options;
}

// A raw string, printed just as it stands, line breaks and indentation included; the first `)`
// directly followed by a double quote would end it. Its limits and defaults, such as 1 to 250 ms,
// 46, 100 and 93, are plain text: a change to the constants in the header has to be repeated here.
std::string PlayUsage() {
    return R"(Usage: kelbry-play [options] [FILE...]

Plays each FILE in turn through the Kelbry SDL audio output plug-in, decoded with FFmpeg: M4A
(AAC, ALAC), MP3, Ogg Vorbis, Opus, FLAC, WavPack, WAV, AIFF, the audio track of a video file,
and whatever else the installed FFmpeg reads. FILE - reads standard input. A FILE ending in .m3u
or .m3u8 is a play list: one path a line, relative to the list's folder, or a file:// address;
lines starting with # are skipped. Without FILE it plays a short built-in demo.

Tracks in the same sample format, rate and channels play without a gap: the last frame of one
is followed by the first of the next. A track in another format gets the device set up anew
for it, after the last one has been heard (--gapless=yes converts it instead). A file
that cannot be played (the audio device may refuse its format) is reported and skipped,
and the rest of the list plays.

Audio the plug-in cannot play as decoded is converted with FFmpeg's libswresample, with a note
saying so: a rate outside 1 to 768 kHz goes to the nearer end, more than 8 channels are
downmixed to 7.1, 64-bit integer samples become signed 32-bit.

Options:
  --out FILE        render into FILE instead of a sound card, through SDL's disk driver
                    (with --fast, taken from the plug-in itself): FLAC when FILE ends in
                    .flac, otherwise WAV in the stream's own sample format (RF64 past
                    4 GiB); FILE is replaced only once the
                    render has succeeded; tracks in another format than the first are
                    converted to its rate and channels and the widest sample format of
                    the list
  --out-format RATE:CHANNELS:FORMAT
                    with --out: the file's format, for example 48000:2:s16 (FORMAT u8,
                    s16, s32 or f32); every track that differs is converted to it
  --gapless=yes     convert every track to the first track's format, so that the list
                    plays as one stream without gaps (default no: bit-exact, with the
                    device set up anew for a track in another format)
  --fast            when rendering to a file, do not wait for real time
  --volume N        start at volume N, 0 to 100 (default 100)
  --start TIME      start each track TIME in (SECONDS, MM:SS or HH:MM:SS)
  --end TIME        end each track TIME in
  --length TIME     play TIME of each track (from --start)
  --loop            play the list again after its last track, until quit
  --shuffle         play the list in a random order, every track once (a new order at
                    each pass of --loop); the shuffle command turns it on and off
  --replaygain MODE track, album or no (the default): play each track at the level its
                    REPLAYGAIN_* tags (or an Opus file's R128 gains) ask for, the
                    track's or the album's (either one when the other is missing); the
                    gain is applied to the samples before the plug-in has them
  --replaygain-clip yes|no
                    yes (the default): lower the gain so that the tagged peak stays
                    within full scale; no: integer samples that overflow are held at
                    full scale, float ones go to the device as they are
  --replaygain-preamp DB
                    add DB (-60 to 60) to every tagged gain (default 0)
  --replaygain-fallback DB
                    the gain of a track without ReplayGain tags (default 0)
  --volume-curve CURVE
                    linear (the default): the volume is the amplitude in percent and
                    the volume keys move it by 10; cubic: the amplitude is the cube of
                    the volume (50 plays at 12.5 %), the keys move it by 2
  --input-ipc-server PATH
                    also take commands from a Unix socket at PATH, from several
                    clients at once, answered on each one's connection; a PATH that
                    exists and is not a socket is refused and left as it is; the
                    socket is removed at exit
  --driver NAME     use the SDL audio driver NAME (for example pulseaudio or alsa); with
                    disk, what is played goes to SDL_DISKAUDIOFILE if it is set, otherwise
                    to /dev/null (--out renders into a file)
  --device NAME     play on the output device NAME, as --list-devices shows it
  --list-devices    list the output devices of the SDL audio driver, one a line, and exit
  --latency MS      ask the audio device for blocks of about MS milliseconds, 1 to 250:
                    pause, resume and seeks take effect within one or two blocks (default 46
                    when playing, 100 when nothing can pause it: no terminal and standard
                    input closed or /dev/null; 93 with --fast; the plug-in's own, about 23,
                    with --out)
  --quiet           show no progress line and no line at each track's start
  --version         show the version and the FFmpeg libraries in use, and exit
  --help            show this text and exit

Keys, when standard input is a terminal (as in mpv and ffplay):
  space, p          pause or resume
  left, right       seek 5 seconds back or forward
  down, up          seek 60 seconds back or forward
  9, 0  (/, *)      volume down or up (by 10, or 2 with --volume-curve cubic)
  m                 mute or unmute
  s                 shuffle the tracks after this one, or back to the list's order
  <                 the track before (from the first: the first again)
  >, Enter          the next track (after the last: the end)
  q                 quit
Unlike mpv, the volume moves by 10 unless the curve is cubic (mpv: 2), and Escape does not
quit: a lone Escape cannot be told from the start of an arrow key's sequence without waiting.
Unlike ffplay, left and right seek 5 seconds (ffplay: 10), as in mpv.

Commands, one a line, when standard input is not a terminal (nor the audio):
  pause             pause playback
  resume            resume playback
  seek SECONDS      go to SECONDS from the start of the track
  seek +S, seek -S  go S seconds forward or back from where playback is
  volume N          set the volume, 0 to 100
  mute              mute, or unmute
  next, prev        the next track, the track before (in the shuffled order when shuffled)
  shuffle           shuffle the tracks after this one, or back to the list's order
  position          print the position in the track in seconds, on a line of its own
  status            print one line: position=S duration=S volume=N muted=yes|no
                    paused=yes|no shuffle=yes|no track=N/COUNT title=T artist=A album=A
                    file=PATH (duration -1 when not known; a tag is "" when the file has
                    none; the file last, as it may hold spaces)
  quit              stop and exit
The end of standard input does not stop playback. A tag in the status line is one word: as it
is when it holds no space, double quote or backslash, otherwise in double quotes, where each
double quote or backslash it holds comes after a backslash; tags never hold a line break.

With --input-ipc-server, each client of the socket sends the same commands, one a line, and gets
the position and status lines on its own connection, and "error: WHY" for a line that is not a
command, in the order of its lines; no other command is answered. quit ends the player.

Unless --quiet is given, a line at each track's start gives its number, ARTIST - TITLE (ALBUM)
from its tags (the title of its #EXTINF line in an m3u list, or its file name, when it has no
title tag), encoding, format and duration, and the ReplayGain applied, if asked for.

Samples play in the file's own format where the plug-in has it (unsigned 8-bit, signed 16-bit,
signed 32-bit, 32-bit float): PCM, FLAC, ALAC and WavPack bit-exact.
Other encodings play in the nearest wider one (24-bit as signed 32-bit, double as float, signed
8-bit as unsigned 8-bit, lossy ones as float, exactly as FFmpeg decodes them), and the player
says so once. A file cut short or damaged plays as far as it can be decoded, with a warning.

When no audio device can be opened and --out is not given, the player says so and renders to
kelbry-play-out.wav in the current folder instead (kelbry-play-out-2.wav, ... when that name is
taken). A render holds the stream exactly, its own silence included, without the silence the
device played before it started and after it ended. Until it completes it is written to
FILE.partial-XXXXXX.wav beside FILE, a WAV that stays readable if the player is killed.

Exit status: 0 at the end of the list or on quit; 1 on an error (one line on standard error),
or when any file could not be played (each is reported); 128 + the signal's number on SIGINT,
SIGTERM or SIGHUP (after the summary line).
)";
}

// Rendering is decided first, and then `commandsCanCome` plays no part: a fast render gets 93 ms,
// one in real time 0, which leaves the block to the plug-in. On a device `fast` is ignored, and
// the result is 46 ms when commands can come and 100 ms when they cannot.
int DefaultLatencyMs(bool rendering, bool fast, bool commandsCanCome) {
    if (rendering) {
        return fast ? FastRenderLatencyMs : 0;
    }
    return commandsCanCome ? PlayingLatencyMs : UnattendedLatencyMs;
}

} // namespace Kelbry::Play
