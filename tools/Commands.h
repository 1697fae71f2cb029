// What the listener at the keyboard or the script on standard input asks the player to do.
#pragma once

namespace Kelbry::Play {

struct Command {
    enum class Kind {
        Pause,
        Resume,
        TogglePause,
        SeekTo,       // seconds from the start of the file
        SeekBy,       // seconds from the current position
        SetVolume,    // volume
        ChangeVolume, // volume added to the current one
        Position,     // print the current position
        Quit,
    };
    Kind kind;
    double seconds = 0;
    int volume = 0;
};

} // namespace Kelbry::Play
