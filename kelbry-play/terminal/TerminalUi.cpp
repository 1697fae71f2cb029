/*
 * Switches the terminal to key-at-a-time input, turns the bytes of key presses into commands and
 * keeps one status line rewritten in place. The constructor saves the terminal settings, enters
 * key mode and then registers the two mode switches as signal hooks; Restore takes the hooks away
 * and puts the settings back. The hooks receive no arguments, so what they need lives in variables
 * here rather than in the object. Each draw asks for the width again, so the line follows a
 * resized window.
 */
#include "terminal/TerminalUi.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "terminal/Signals.h"
#include "terminal/TextColumns.h"

namespace Kelbry::Play {

namespace {

constexpr char ShowCursorAndClear[] = "\r\033[K\033[?25h";
constexpr char HideCursor[] = "\033[?25l";

// The terminal settings found at start-up. Written once before the signal hooks are set and
// only read afterwards, also from signal handlers.
termios savedTerminal;
bool progressOnTerminal = false;
int keyFd = STDIN_FILENO; // the terminal the keys come from

// Key-at-a-time input without echo. Ctrl-C and Ctrl-Z keep working (ISIG stays on).
void EnterKeyMode() {
    termios raw = savedTerminal;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    // A read returns as soon as one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(keyFd, TCSANOW, &raw);
    if (progressOnTerminal) {
        (void)!write(STDOUT_FILENO, HideCursor, sizeof HideCursor - 1);
    }
}

// Async-signal-safe: only tcsetattr and write.
void RestoreTerminal() {
    tcsetattr(keyFd, TCSANOW, &savedTerminal);
    if (progressOnTerminal) {
        (void)!write(STDOUT_FILENO, ShowCursorAndClear, sizeof ShowCursorAndClear - 1);
    }
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // Used when standard output is no terminal or reports a width of 0.
    return 80;
}

} // namespace

void KeyDecoder::Feed(const char* data, std::size_t size, std::vector<Command>& out) {
    using Kind = Command::Kind;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // ESC [ X or ESC O X: cursor keys in normal and application mode. After a lone Escape,
        // the next key is a key of its own.
        if (escape.size() == 1 && c != '[' && c != 'O') {
            // The byte then goes on to the key switch below: Escape followed by q quits, and a
            // second Escape starts a new sequence.
            escape.clear();
        }
        if (!escape.empty()) {
            escape.push_back(c);
            // The third byte ends the sequence. ESC and [ may come in one call and C in the next:
            // `escape` keeps the first two, and C then seeks 5 s forward.
            if (escape.size() == 3) {
                switch (c) {
                case 'A':
                    out.push_back({Kind::SeekBy, LongSeekStepSeconds});
                    break;
                case 'B':
                    out.push_back({Kind::SeekBy, -LongSeekStepSeconds});
                    break;
                case 'C':
                    out.push_back({Kind::SeekBy, SeekStepSeconds});
                    break;
                case 'D':
                    out.push_back({Kind::SeekBy, -SeekStepSeconds});
                    break;
                default:
                    break; // another key's sequence: ignored
                }
                escape.clear();
            }
            continue;
        }
        switch (c) {
        case '\033':
            escape.push_back(c);
            break;
        case ' ':
        case 'p':
            out.push_back({Kind::TogglePause});
            break;
        case 'q':
        case 'Q':
            out.push_back({Kind::Quit});
            break;
        case '9':
        case '/':
            out.push_back({Kind::ChangeVolume, 0, -1});
            break;
        case '0':
        case '*':
            out.push_back({Kind::ChangeVolume, 0, 1});
            break;
        case 'm':
            out.push_back({Kind::ToggleMute});
            break;
        case 's':
            out.push_back({Kind::ToggleShuffle});
            break;
        case '>':
        case '\n':
        case '\r':
            out.push_back({Kind::Next});
            break;
        case '<':
            out.push_back({Kind::Previous});
            break;
        default:
            break;
        }
    }
}

std::string FormatTime(std::int64_t us) {
    if (us < 0) {
        return "--:--.-";
    }
    // Cut, not rounded: 62390000 us gives 623 tenths, 62 seconds and "01:02.3".
    const std::int64_t tenths = us / 100000;
    const std::int64_t seconds = tenths / 10;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d.%d", seconds / 3600,
                      int(seconds / 60 % 60), int(seconds % 60), int(tenths % 10));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d.%d", int(seconds / 60), int(seconds % 60),
                      int(tenths % 10));
    }
    return text;
}

std::string FormatProgressLine(const ProgressState& state, int columns) {
    const std::string times = FormatTime(state.positionUs) + " / " + FormatTime(state.durationUs);
    const std::string tail = " vol " + std::to_string(state.volume) +
                             (state.muted ? " muted" : "") + (state.shuffled ? " shuffle" : "") +
                             (state.paused ? " paused" : "");
    std::string head;
    if (state.track > 0) {
        // The name gets what is left beside a bar of 10, within 30 columns; cut, it ends in "~".
        const std::string number =
            std::to_string(state.track) + "/" + std::to_string(state.trackCount) + " ";
        // With 60 columns, "2/5 " (4), two times (17) and " vol 100" (8), the name gets 60 - 29 -
        // 16 = 15; if it fills them, the bar below gets 60 - 45 - 4 = 11.
        const int room =
            std::min(30, columns - int(number.size() + times.size() + tail.size()) - 16);
        if (room > 3) {
            std::string name = state.name;
            if (TextColumns(name) > room) {
                // One column is kept back for the "~".
                name = FitColumns(name, room - 1) + "~";
            }
            head = number + name + " ";
        } else {
            head = number;
        }
    }
    // Room for " [" and "]", and one column spare so the line never wraps.
    const int barWidth =
        std::min(40, columns - (TextColumns(head) + int(times.size() + tail.size())) - 4);
    // Too narrow for a useful bar: the text is cut from the right, so the flags and the volume go
    // before the times.
    if (barWidth < 5) {
        return FitColumns(head + times + tail, std::max(columns - 1, 0));
    }
    int filled = 0;
    // An unknown or zero duration leaves the bar empty and is never divided by.
    if (state.durationUs > 0) {
        const double done =
            std::clamp(double(state.positionUs) / double(state.durationUs), 0.0, 1.0);
        // Rounded to the nearest cell: 62.3 s of 225 s on a bar of 40 is 11.08, so 11. The clamp
        // keeps this within barWidth, so the count of dashes cannot go negative.
        filled = int(done * barWidth + 0.5);
    }
    return head + times + " [" + std::string(std::size_t(filled), '#') +
           std::string(std::size_t(barWidth - filled), '-') + "]" + tail;
}

TerminalUi::TerminalUi(bool showProgress, int inputFd)
    : keys(inputFd >= 0 && isatty(inputFd) && tcgetattr(inputFd, &savedTerminal) == 0),
      progress(showProgress && isatty(STDOUT_FILENO)) {
    // By now tcgetattr has filled savedTerminal. The two variables must be set before
    // EnterKeyMode, which reads them, and before a signal can run the hooks.
    if (keys) {
        keyFd = inputFd;
        progressOnTerminal = progress;
        EnterKeyMode();
        Signals::SetTerminalHooks(&RestoreTerminal, &EnterKeyMode);
    }
}

TerminalUi::~TerminalUi() {
    Restore();
}

void TerminalUi::Restore() {
    ClearLine();
    if (keys) {
        // Hooks go first, or a SIGCONT arriving after the restore would enter key mode again.
        Signals::SetTerminalHooks(nullptr, nullptr);
        RestoreTerminal();
        // Makes a second call, such as the destructor's after an explicit Restore, leave the
        // terminal alone.
        keys = false;
    }
}

void TerminalUi::Draw(const ProgressState& state) {
    if (!progress) {
        return;
    }
    // The erase after the text removes what a longer earlier line left behind.
    std::fprintf(stdout, "\r%s\033[K", FormatProgressLine(state, TerminalColumns()).c_str());
    std::fflush(stdout);
    lineShown = true;
}

void TerminalUi::ClearLine() {
    if (lineShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        lineShown = false;
    }
}

} // namespace Kelbry::Play
