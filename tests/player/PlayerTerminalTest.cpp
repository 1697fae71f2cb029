// kelbry-play on a terminal, driven through tmux: the progress line, the keys, and the terminal
// put back as it was on every way out (q, Ctrl-C, SIGTERM). Each case runs a tmux server of its
// own, on a socket of its own, with a detached pane of a fixed size. In the pane a small script
// records the terminal settings before and after the player and the player's exit status, then
// reads the terminal without printing: text typed then shows on screen only if the terminal
// echoes again.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestAudioFiles.h"

extern char** environ;

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the player may run under a sanitizer, and tmux redraws in its own time.
constexpr auto ScreenTimeout = 15s;
constexpr auto PollPeriod = 20ms;
constexpr int PaneColumns = 100;
constexpr int PaneRows = 20;
// What the bar takes at 100 columns: the player caps it at 40 characters.
constexpr int BarWidth = 40;

struct CommandResult {
    int status = -1; // the exit status; -1 when the command did not exit normally
    std::string out;
};

// Runs `args` (the program looked up on PATH) with standard input on /dev/null, and returns its
// exit status and standard output. Its standard error goes to the test's. TMUX is left out of
// its environment, so that a test run from inside tmux starts servers of its own as well.
CommandResult RunCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argvStrings(args);
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "TMUX=", 5) != 0 &&
            std::strncmp(*variable, "TMUX_PANE=", 10) != 0) {
            envp.push_back(*variable);
        }
    }
    envp.push_back(nullptr);

    CommandResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out[0]);
        return result;
    }
    char bytes[4096];
    ssize_t n;
    while ((n = read(out[0], bytes, sizeof bytes)) != 0) {
        if (n > 0) {
            result.out.append(bytes, std::size_t(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// `text` in single quotes for sh.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One tmux server of its own, without a configuration file, holding one detached session. Its
// socket lies in `folder` (a test's temporary directory), so that nothing is left in tmux's
// shared socket directory.
class TmuxSession {
public:
    // Starts the server with a session of PaneColumns × PaneRows running `command` in `folder`.
    TmuxSession(const std::string& command, const std::string& folder)
        : socket(folder + "/tmux.socket") {
        started = Tmux({"new-session", "-d", "-s", Session, "-x", std::to_string(PaneColumns), "-y",
                        std::to_string(PaneRows), "-c", folder, command})
                      .status == 0;
    }
    // Ends the server and whatever still runs in its pane.
    ~TmuxSession() { Tmux({"kill-server"}); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool Started() const { return started; }

    // Presses keys by tmux's names for them: "Space", "Up", "C-c", "q".
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", Session};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_EQ(Tmux(args).status, 0) << "tmux send-keys failed";
    }
    // Types `text` as it is.
    void Type(const std::string& text) {
        EXPECT_EQ(Tmux({"send-keys", "-t", Session, "-l", text}).status, 0)
            << "tmux send-keys failed";
    }
    // What the pane shows now, a line a row.
    std::string Screen() { return Tmux({"capture-pane", "-p", "-t", Session}).out; }
    // A tmux format expanded for the pane, such as "#{cursor_flag}".
    std::string Format(const std::string& format) {
        std::string value = Tmux({"display-message", "-p", "-t", Session, format}).out;
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    }
    // Polls the screen until `accept` takes it, for at most ScreenTimeout. The last screen seen
    // either way, and whether it was taken.
    std::pair<std::string, bool>
    WaitForScreen(const std::function<bool(const std::string&)>& accept) {
        const auto deadline = Clock::now() + ScreenTimeout;
        while (true) {
            std::string screen = Screen();
            if (accept(screen)) {
                return {screen, true};
            }
            if (Clock::now() >= deadline) {
                return {screen, false};
            }
            std::this_thread::sleep_for(PollPeriod);
        }
    }

private:
    static constexpr const char* Session = "kelbry";

    CommandResult Tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket, "-f", "/dev/null"});
        return RunCommand(args);
    }

    std::string socket;
    bool started = false;
};

// The progress line "1/2 a.wav 00:01.3 / 00:04.0 [#####-----] vol 90 muted shuffle paused", as
// read off the screen.
struct Progress {
    std::string track; // "1/2 a.wav"
    double positionSeconds = 0;
    double durationSeconds = 0;
    int barFilled = 0;
    int barWidth = 0;
    int volume = 0;
    bool muted = false;
    bool shuffled = false;
    bool paused = false;
};

// The progress line in `line`, which must hold nothing else but trailing blanks.
std::optional<Progress> ParseProgressLine(std::string line) {
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    // "MM:SS.T / MM:SS.T [": 'd' stands for a digit. Before it, the track's number and name.
    constexpr std::string_view times = "dd:dd.d / dd:dd.d [";
    auto timesAt = [&](std::size_t start) {
        for (std::size_t i = 0; i < times.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(line[start + i])) != 0;
            if (times[i] == 'd' ? !digit : line[start + i] != times[i]) {
                return false;
            }
        }
        return true;
    };
    std::size_t start = 0;
    while (start + times.size() <= line.size() && !timesAt(start)) {
        ++start;
    }
    if (start + times.size() > line.size()) {
        return std::nullopt;
    }
    Progress progress;
    if (start > 0) {
        progress.track = line.substr(0, start - 1);
    }
    line.erase(0, start);
    auto seconds = [&](std::size_t at) {
        return std::stoi(line.substr(at, 2)) * 60 + std::stoi(line.substr(at + 3, 2)) +
               std::stoi(line.substr(at + 6, 1)) / 10.0;
    };
    progress.positionSeconds = seconds(0);
    progress.durationSeconds = seconds(10);
    std::size_t at = times.size();
    const std::size_t barStart = at;
    while (at < line.size() && line[at] == '#') {
        ++at;
    }
    progress.barFilled = int(at - barStart);
    while (at < line.size() && line[at] == '-') {
        ++at;
    }
    progress.barWidth = int(at - barStart);
    constexpr std::string_view volume = "] vol ";
    if (line.compare(at, volume.size(), volume) != 0) {
        return std::nullopt;
    }
    at += volume.size();
    const std::size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    if (at == digits) {
        return std::nullopt;
    }
    progress.volume = std::stoi(line.substr(digits, at - digits));
    std::string rest = line.substr(at);
    for (const auto& [word, flag] :
         {std::pair{" muted", &progress.muted}, std::pair{" shuffle", &progress.shuffled},
          std::pair{" paused", &progress.paused}}) {
        if (rest.rfind(word, 0) == 0) {
            *flag = true;
            rest.erase(0, std::strlen(word));
        }
    }
    if (!rest.empty()) {
        return std::nullopt;
    }
    return progress;
}

// The progress line on the screen, if there is one.
std::optional<Progress> FindProgress(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto progress = ParseProgressLine(line)) {
            return progress;
        }
    }
    return std::nullopt;
}

// The final position in the summary line on the screen
// ("kelbry-play: N frames played, final position 1.234 s"), or -1.
double FinalPosition(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    while (std::getline(lines, line)) {
        long long frames = 0;
        double seconds = 0;
        char unit[2] = {};
        if (std::sscanf(line.c_str(), "kelbry-play: %lld frames played, final position %lf %1s",
                        &frames, &seconds, unit) == 3 &&
            unit[0] == 's') {
            return seconds;
        }
    }
    return -1;
}

class TerminalMode : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunCommand({"tmux", "-V"}).status, 0)
            << "tmux is needed to check the player's terminal mode and was not found on PATH: "
               "install it (Debian package tmux: apt-get install tmux)";
    }

    // Runs the player with `args` in a fresh tmux pane, with SDL's dummy driver. The script
    // records the terminal settings (stty -g) before and after the player, the player's process
    // id and its exit status, and survives a Ctrl-C meant for the player.
    // `input`, when given, is the player's standard input instead of the terminal.
    void Start(const std::vector<std::string>& args, const std::string& input = {}) {
        std::string player = ShellQuote(KELBRY_PLAY_PATH);
        for (const std::string& arg : args) {
            player += " " + ShellQuote(arg);
        }
        if (!input.empty()) {
            player += " < " + ShellQuote(input);
        }
        std::ofstream(dir.Path("run.sh"))
            << "stty -g > before.stty\n"
            << "trap : INT TERM\n"
            << "SDL_AUDIODRIVER=dummy sh -c 'echo $$ > player.pid; exec \"$@\"' sh " << player
            << "\n"
            << "echo $? > status\n"
            << "stty -g > after.stty\n"
            << "echo 'player ended'\n"
            // Reads what is typed without printing it: only the terminal's echo shows it. Bounded,
            // so that a server left behind by a killed test goes away by itself.
            << "exec timeout 60 cat > /dev/null\n";
        tmux =
            std::make_unique<TmuxSession>("exec sh " + ShellQuote(dir.Path("run.sh")), dir.Root());
        ASSERT_TRUE(tmux->Started()) << "tmux could not start a session";
    }

    // Waits for a progress line that `accept` takes, and returns it; fails the test with the
    // screen when none comes.
    std::optional<Progress> WaitForProgress(const std::function<bool(const Progress&)>& accept,
                                            const std::string& what) {
        std::optional<Progress> found;
        const auto [screen, ok] = tmux->WaitForScreen([&](const std::string& text) {
            found = FindProgress(text);
            return found && accept(*found);
        });
        EXPECT_TRUE(ok) << "no progress line with " << what << "; the screen:\n" << screen;
        return ok ? found : std::nullopt;
    }

    // Waits for the player to end and returns its exit status and the final screen. Checks that
    // the terminal is as the player found it: the same settings, the cursor shown, and typed
    // text echoed once as typed.
    std::pair<int, std::string> WaitForEndAndCheckTerminal() {
        const auto [screen, ended] = tmux->WaitForScreen(
            [](const std::string& text) { return text.find("player ended") != std::string::npos; });
        EXPECT_TRUE(ended) << "the player did not end; the screen:\n" << screen;
        if (!ended) {
            return {-1, screen};
        }
        const std::string before = ReadWholeFile(dir.Path("before.stty"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(ReadWholeFile(dir.Path("after.stty")), before)
            << "the terminal settings differ after the player ended";
        EXPECT_EQ(tmux->Format("#{cursor_flag}"), "1") << "the cursor is still hidden";
        const std::string typed = "typed-after-the-end";
        tmux->Type(typed);
        const auto [echoScreen, echoed] = tmux->WaitForScreen(
            [&](const std::string& text) { return text.find(typed) != std::string::npos; });
        EXPECT_TRUE(echoed) << "typed text is not echoed as typed after the player ended; the "
                               "screen:\n"
                            << echoScreen;
        const std::string status = ReadWholeFile(dir.Path("status"));
        return {status.empty() ? -1 : std::stoi(status), screen};
    }

    TempDir dir;
    std::unique_ptr<TmuxSession> tmux;
};

TEST_F(TerminalMode, DemoShowsProgressPausesChangesVolumeAndQuits) {
    Start({});
    auto progress = WaitForProgress([](const Progress&) { return true; }, "the demo playing");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->durationSeconds, 4.0);
    EXPECT_EQ(progress->volume, 100);
    EXPECT_FALSE(progress->paused);
    EXPECT_EQ(progress->barWidth, BarWidth);
    EXPECT_NEAR(progress->barFilled, progress->positionSeconds / 4.0 * BarWidth, 1.0);
    EXPECT_EQ(tmux->Format("#{cursor_flag}"), "0") << "the cursor shows while the line is drawn";

    tmux->Keys({"Space"});
    progress = WaitForProgress([](const Progress& p) { return p.paused; }, "paused");
    ASSERT_TRUE(progress);
    const double held = progress->positionSeconds;
    // Every step below waits for its own line: the position must stay where the pause left it.
    for (const auto& [key, volume] :
         std::vector<std::pair<std::string, int>>{{"9", 90}, {"9", 80}, {"0", 90}}) {
        tmux->Keys({key});
        const int want = volume;
        progress = WaitForProgress([&](const Progress& p) { return p.volume == want; },
                                   key + " to volume " + std::to_string(want));
        ASSERT_TRUE(progress);
        EXPECT_TRUE(progress->paused);
        EXPECT_EQ(progress->positionSeconds, held);
    }

    tmux->Keys({"Space"});
    progress =
        WaitForProgress([&](const Progress& p) { return !p.paused && p.positionSeconds > held; },
                        "playback going on after the second space");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->volume, 90);

    // Paused again, the demo cannot reach its end by itself: only q can end the player.
    tmux->Keys({"Space"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.paused; }, "paused again"));
    tmux->Keys({"q"});
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 0) << screen;
    const double final = FinalPosition(screen);
    EXPECT_GT(final, held) << screen;
    EXPECT_LT(final, 4.0) << screen;
}

// With the audio on standard input ("-"), the keys come from the terminal itself.
TEST_F(TerminalMode, AudioOnStandardInputTakesKeysFromTheTerminal) {
    WriteTestFile(dir.Path("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 480000});
    Start({"-"}, dir.Path("long.wav"));
    // A pipe's length is not known: the line shows "--:--.-" for it.
    const auto shows = [&](const std::string& what) {
        const auto [screen, ok] = tmux->WaitForScreen(
            [&](const std::string& text) { return text.find(what) != std::string::npos; });
        EXPECT_TRUE(ok) << "no '" << what << "' on the screen:\n" << screen;
        return ok;
    };
    ASSERT_TRUE(shows("1/1 standard input 00:0"));
    tmux->Keys({"Space"});
    ASSERT_TRUE(shows("vol 100 paused"));
    tmux->Keys({"q"});
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find("unknown command"), std::string::npos) << screen;
}

TEST_F(TerminalMode, ArrowKeysSeekFiveSeconds) {
    // A minute of audio: far from either end wherever the seeks land.
    WriteTestFile(dir.Path("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 480000});
    Start({dir.Path("long.wav")});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.durationSeconds == 60.0; },
                                "the file's minute"));
    // Paused, the position moves only with the keys.
    tmux->Keys({"Space"});
    auto progress = WaitForProgress([](const Progress& p) { return p.paused; }, "paused");
    ASSERT_TRUE(progress);
    const double held = progress->positionSeconds;
    for (const auto& [key, offset] : std::vector<std::pair<std::string, double>>{
             {"Right", 5.0}, {"Right", 10.0}, {"Left", 5.0}}) {
        tmux->Keys({key});
        const double want = held + offset;
        // The line shows tenths; a seek moves by whole frames.
        progress = WaitForProgress(
            [&](const Progress& p) { return std::abs(p.positionSeconds - want) < 0.15; },
            key + " to " + std::to_string(want) + " s");
        ASSERT_TRUE(progress);
        EXPECT_TRUE(progress->paused);
        EXPECT_NEAR(progress->barFilled, want / 60.0 * BarWidth, 1.0);
    }
    tmux->Keys({"q"});
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 0) << screen;
    // The line showed the position cut to tenths.
    EXPECT_NEAR(FinalPosition(screen), held + 5.05, 0.1) << screen;
}

TEST_F(TerminalMode, PlayListKeysMuteAndMoveBetweenTracksOnTheLine) {
    // Two minutes each: a long seek stays inside the track.
    WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 960000});
    WriteTestFile(dir.Path("b.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 960000});
    Start({"a.wav", "b.wav"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.track == "1/2 a.wav"; },
                                "the first track"));
    tmux->Keys({"p"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.paused; }, "paused by p"));
    tmux->Keys({"m"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.muted && p.volume == 100; },
                                "muted, the volume kept"));
    tmux->Keys({">"});
    ASSERT_TRUE(WaitForProgress(
        [](const Progress& p) { return p.track == "2/2 b.wav" && p.positionSeconds == 0; },
        "the second track from its start"));
    tmux->Keys({"Up"});
    ASSERT_TRUE(
        WaitForProgress([](const Progress& p) { return p.positionSeconds == 60; }, "a minute on"));
    tmux->Keys({"Down"});
    ASSERT_TRUE(
        WaitForProgress([](const Progress& p) { return p.positionSeconds == 0; }, "back a minute"));
    tmux->Keys({"m"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return !p.muted; }, "unmuted"));
    tmux->Keys({"<"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.track == "1/2 a.wav"; },
                                "back to the first track"));
    tmux->Keys({"q"});
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(
        screen.find(
            "kelbry-play: playing 2/2 b.wav: PCM, 8000 Hz, 1 channel, signed 16-bit, 02:00.0"),
        std::string::npos)
        << screen;
}

// The line names a tagged track by its tags; with the cubic curve the volume keys step by 2, and
// s shuffles and unshuffles.
TEST_F(TerminalMode, TagsOnTheLineCubicVolumeStepsAndTheShuffleKey) {
    WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 960000});
    ASSERT_TRUE(
        RunFfmpeg({"-i", dir.Path("a.wav"), "-c:a", "flac", "-metadata", "title=Song", "-metadata",
                   "artist=Band", "-metadata", "album=Record", dir.Path("a.flac")}));
    Start({"--volume-curve", "cubic", "--volume", "50", "a.flac", "a.wav"});
    ASSERT_TRUE(WaitForProgress(
        [](const Progress& p) { return p.track == "1/2 Band - Song (Record)" && p.volume == 50; },
        "the first track by its tags"));
    tmux->Keys({"p"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.paused; }, "paused"));
    for (const auto& [key, volume] :
         std::vector<std::pair<std::string, int>>{{"9", 48}, {"9", 46}, {"0", 48}}) {
        tmux->Keys({key});
        const int want = volume;
        ASSERT_TRUE(WaitForProgress([&](const Progress& p) { return p.volume == want; },
                                    key + " to volume " + std::to_string(want)));
    }
    tmux->Keys({"s"});
    ASSERT_TRUE(
        WaitForProgress([](const Progress& p) { return p.shuffled && p.paused; }, "shuffled by s"));
    tmux->Keys({"s"});
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return !p.shuffled; }, "unshuffled"));
    tmux->Keys({"q"});
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("kelbry-play: playing 1/2 Band - Song (Record): FLAC"), std::string::npos)
        << screen;
}

// A quit signal while playing: by Ctrl-C on the terminal, or by kill.
struct SignalCase {
    const char* name;
    int signal;
    bool fromKeyboard; // Ctrl-C typed in the pane; otherwise kill() of the player's process
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class TerminalSignal : public TerminalMode, public testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignal, EndsWithTheSummaryAndRestoresTheTerminal) {
    const SignalCase& c = GetParam();
    WriteTestFile(dir.Path("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 480000});
    Start({dir.Path("long.wav")});
    // Drawn from the main loop: the player's signal handlers are in place.
    ASSERT_TRUE(WaitForProgress([](const Progress& p) { return p.durationSeconds == 60.0; },
                                "the file's minute"));
    if (c.fromKeyboard) {
        tmux->Keys({"C-c"});
    } else {
        const std::string pid = ReadWholeFile(dir.Path("player.pid"));
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(pid_t(std::stol(pid)), c.signal), 0) << std::strerror(errno);
    }
    const auto [status, screen] = WaitForEndAndCheckTerminal();
    EXPECT_EQ(status, 128 + c.signal) << screen;
    const double final = FinalPosition(screen);
    EXPECT_GE(final, 0) << "no summary line; the screen:\n" << screen;
    EXPECT_LT(final, 60.0) << screen;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         testing::Values(SignalCase{"CtrlC", SIGINT, true},
                                         SignalCase{"Sigterm", SIGTERM, false}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace Kelbry::PlayTest
