// What the listener at the keyboard or the script on standard input asks the player to do.
#pragma once

namespace Kelbry::Play {

struct Command {
    enum class Kind {
        Pause,
        Resume,
        TogglePause,
        SeekTo,       // seconds from the start of the track
        SeekBy,       // seconds from the current position
        SetVolume,    // volume
        ChangeVolume, // volume: steps of the volume curve's key step added (-1 or 1 a key)
        ToggleMute,
        Next,     // the next track
        Previous, // the track before
        ToggleShuffle,
        Position, // print the current position
        Status,   // print the state in one line
        Quit,
    };
    Kind kind;
    double seconds = 0;
    int volume = 0;
};

} // namespace Kelbry::Play
