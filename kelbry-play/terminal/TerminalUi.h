// The player on a terminal: keys one at a time, and one progress line redrawn in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/Commands.h"

namespace Kelbry::Play {

// Turns the bytes of key presses into commands, with the keys of mpv and ffplay: space and p
// pause, q quits, left and right seek 5 s, up and down 60 s, 9 and 0 (or / and *) change the
// volume by one step, m mutes, s shuffles or unshuffles, > or Enter goes to the next track and < to
// the one before. The arrow keys come as the escape sequences terminals send for them, which may
// arrive split across reads.
class KeyDecoder {
public:
    static constexpr double SeekStepSeconds = 5;
    static constexpr double LongSeekStepSeconds = 60;

    void Feed(const char* data, std::size_t size, std::vector<Command>& out);

private:
    std::string escape; // an escape sequence still incomplete
};

struct ProgressState {
    std::int64_t positionUs = 0;
    std::int64_t durationUs = -1; // -1: unknown
    int volume = 100;
    bool paused = false;
    bool muted = false;
    bool shuffled = false;
    std::size_t track = 0; // 1-based; 0: no track line
    std::size_t trackCount = 0;
    std::string name;
};

// "2/5 song.flac 01:02.3 / 03:45.0 [#####-----] vol 100 paused", fitted into `columns`
// characters; a long name is cut first, the bar next.
std::string FormatProgressLine(const ProgressState& state, int columns);
// "01:02.3", or "1:01:02.3" from an hour on; "--:--.-" for a negative time.
std::string FormatTime(std::int64_t us);

// Owns the terminal while the player runs: key-at-a-time input without echo when standard input
// is a terminal, and the progress line when standard output is one. The destructor restores the
// terminal; so do the fatal, stop and quit-twice signal paths (see Signals).
class TerminalUi {
public:
    // Keys come from `inputFd` when it is a terminal (standard input, or the terminal itself
    // when standard input carries the audio).
    TerminalUi(bool showProgress, int inputFd);
    ~TerminalUi();
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    bool KeysEnabled() const { return keys; }
    // True when Draw shows the progress line: --quiet was not given and standard output is a
    // terminal.
    bool ShowsProgress() const { return progress; }
    // Redraws the progress line (when it is shown).
    void Draw(const ProgressState& state);
    // Erases the progress line, so that other output starts on a clean line; the next Draw
    // brings it back.
    void ClearLine();
    // Gives the terminal back at once, as the destructor does.
    void Restore();

private:
    bool keys = false;
    bool progress = false;
    bool lineShown = false;
};

} // namespace Kelbry::Play
