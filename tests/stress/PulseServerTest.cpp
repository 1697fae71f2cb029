// The renderer playing into a real sound server: a private PulseAudio daemon with a null sink in
// the stream's format, whose monitor is captured with parec. The capture must hold the played
// stream exactly, after some silence; and two renderers play into the server at once, each on a
// device of its own, so that releasing one leaves the other playing to its end. A run that was
// killed (a timeout, an abort) leaves its daemon behind: the next run stops it first.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

extern char** environ;

using namespace KelbryTest;
using namespace std::chrono_literals;
using Kelbry::Player::Test::ScopedEnvironment;

namespace {

// Runs `command` through the shell; its standard output, and whether it succeeded.
bool Run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return false;
    }
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output) {
        *output = text;
    }
    return status == 0;
}

namespace fs = std::filesystem;

// Each run's daemon lives in a folder of this name under /tmp, with the daemon's pid file at
// runtime/pid (scripts/pulse-server) and the test process that owns it in `owner`.
constexpr const char* FolderPrefix = "kelbry-pulse-";
// A folder without an owner file (being made, or from an older run) counts as left behind only
// once it is older than any run lasts (the suite's ctest TIMEOUT is 120 s).
constexpr auto OwnerlessGrace = std::chrono::seconds(300);

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's start time (clock ticks after boot, field 22 of /proc/PID/stat), which tells a
// process from a later one that got the same pid; "" when there is no such process or it has
// ended and only waits to be reaped.
std::string StartTime(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return "";
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    std::string field;
    fields >> state; // field 3
    for (int index = 4; index <= 22 && fields >> field; ++index) {
    }
    return state == "Z" || state == "X" ? "" : field;
}

bool IsRunning(pid_t pid) {
    return pid > 0 && !StartTime(pid).empty();
}

// "PID START" for the calling process, written into a folder's owner file.
std::string OwnerLine() {
    return std::to_string(getpid()) + " " + StartTime(getpid());
}

// Whether `folder` was left by a run that has ended: its owner process is gone, or there is no
// owner file and the folder is older than a run can last.
bool LeftBehind(const fs::path& folder) {
    std::istringstream owner(ReadFile(folder / "owner"));
    pid_t pid = 0;
    std::string started;
    if (owner >> pid >> started) {
        return StartTime(pid) != started;
    }
    std::error_code error;
    const auto written = fs::last_write_time(folder, error);
    return !error && fs::file_time_type::clock::now() - written > OwnerlessGrace;
}

// Stops the daemon whose pid file is in `folder`, but only if that pid is a pulseaudio process
// started for this folder (its command line names the folder's server script), not whatever
// process now has the pid. True when such a daemon was stopped.
bool StopFolderDaemon(const fs::path& folder) {
    std::istringstream pidFile(ReadFile(folder / "runtime" / "pid"));
    pid_t pid = 0;
    if (!(pidFile >> pid) || pid <= 0) {
        return false;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string name = ReadFile(proc + "/comm");
    const std::string commandLine = ReadFile(proc + "/cmdline");
    if (name != "pulseaudio\n" ||
        commandLine.find((folder / "server.pa").string()) == std::string::npos) {
        return false;
    }
    if (kill(pid, SIGTERM) != 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (IsRunning(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    if (IsRunning(pid)) {
        kill(pid, SIGKILL);
    }
    return true;
}

// Stops the daemons that earlier runs under `parent` left behind and removes their folders;
// folders of runs still going are left alone. Returns how many daemons it stopped.
int StopLeftoverDaemons(const fs::path& parent) {
    int stopped = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const fs::path folder = entry.path();
        if (folder.filename().string().rfind(FolderPrefix, 0) != 0 || !entry.is_directory(error) ||
            !LeftBehind(folder)) {
            continue;
        }
        if (StopFolderDaemon(folder)) {
            std::fprintf(stderr, "stopped the PulseAudio daemon an earlier run left in %s\n",
                         folder.c_str());
            ++stopped;
        }
        fs::remove_all(folder, error);
    }
    return stopped;
}

// The daemon for the whole run, started before the first test and stopped after the last.
class PulseServer : public ::testing::Environment {
public:
    void SetUp() override {
        StopLeftoverDaemons("/tmp");
        char folder[] = "/tmp/kelbry-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr) << "no folder for the daemon";
        dir = folder;
        std::ofstream(dir + "/owner") << OwnerLine() << "\n";
        std::string server;
        const std::string start = std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " + dir;
        if (!Run(start + " 2>" + dir + "/start.log", &server)) {
            std::ifstream log(dir + "/start.log");
            const std::string why(std::istreambuf_iterator<char>(log), {});
            FAIL() << "the PulseAudio daemon did not start (" << start << "): " << why;
        }
        server.erase(server.find_last_not_of("\n") + 1);
        // The clients (SDL's driver, pactl, parec) use this daemon only, and write nothing into
        // the real home folder.
        environment.Set("PULSE_SERVER", server);
        environment.Set("PULSE_CLIENTCONFIG", dir + "/client.conf");
        environment.Set("HOME", dir);
        environment.Set("XDG_CONFIG_HOME", dir + "/config");
        environment.Set("SDL_AUDIODRIVER", "pulseaudio");
    }
    void TearDown() override {
        if (!dir.empty()) {
            Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " stop " + dir);
            Run("rm -rf " + dir);
        }
    }
    static std::string dir;

private:
    ScopedEnvironment environment;
};

std::string PulseServer::dir;

const char* PulseFormat(const Format& format) {
    static const char* names[] = {"u8", "s16le", "s32le", "float32le"};
    return names[format.index];
}

// SDL hands PulseAudio its channels in WAVE order; the sink and the capture use the same, so that
// nothing is remixed on the way.
std::string ChannelMap(const Format& format) {
    static const char* names[] = {"front-left", "front-right", "front-center", "lfe",
                                  "rear-left",  "rear-right",  "side-left",    "side-right"};
    if (format.channels == 1) {
        return "mono";
    }
    std::string map;
    for (unsigned c = 0; c < format.channels && c < 8; ++c) {
        map += (c ? "," : "") + std::string(names[c]);
    }
    return map;
}

// A null sink in `format`, the default sink while it exists. Without rewinds, so the server
// never rewrites what it has already mixed and the monitor hands on exactly what was played.
class NullSink {
public:
    NullSink(const std::string& name, const Format& format) : name(name) {
        std::ostringstream command;
        command << "pactl load-module module-null-sink sink_name=" << name
                << " format=" << PulseFormat(format) << " rate=" << format.rate
                << " channels=" << unsigned(format.channels)
                << " channel_map=" << ChannelMap(format) << " norewinds=1";
        std::string index;
        loaded = Run(command.str(), &index) && Run("pactl set-default-sink " + name);
        module = index.substr(0, index.find('\n'));
    }
    ~NullSink() {
        if (loaded) {
            Run("pactl unload-module " + module);
        }
    }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    bool loaded = false;
    const std::string name;

private:
    std::string module;
};

// parec recording a sink's monitor into a file, from construction until Stop.
class MonitorCapture {
public:
    MonitorCapture(const NullSink& sink, const Format& format)
        : path(PulseServer::dir + "/" + sink.name + ".raw") {
        const std::string device = "--device=" + sink.name + ".monitor";
        const std::string sampleFormat = std::string("--format=") + PulseFormat(format);
        const std::string rate = "--rate=" + std::to_string(format.rate);
        const std::string channels = "--channels=" + std::to_string(format.channels);
        const std::string map = "--channel-map=" + ChannelMap(format);
        const char* argv[] = {"parec",      "--raw",          device.c_str(), sampleFormat.c_str(),
                              rate.c_str(), channels.c_str(), map.c_str(),    "--latency-msec=20",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MonitorCapture() { Stop(); }
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;

    bool Running() const { return pid > 0; }
    // Waits until the monitor delivers: it runs in real time whether or not anything plays.
    bool WaitForData() const {
        return WaitUntil([&] { return Read().size() > 4096; }, 10s);
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::vector<unsigned char> Read() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }

private:
    const std::string path;
    pid_t pid = -1;
};

// The streams the server is playing now: its sink inputs that are not corked (paused).
int PlayingSinkInputs() {
    std::string list;
    if (!Run("pactl list sink-inputs", &list)) {
        return -1;
    }
    int playing = 0;
    for (std::size_t at = list.find("Corked: no"); at != std::string::npos;
         at = list.find("Corked: no", at + 1)) {
        ++playing;
    }
    return playing;
}

// The stream's last bytes may still be on their way to the sink when the end is told.
constexpr auto DrainTime = 600ms;

class PulseFidelity : public ::testing::TestWithParam<Format> {};

TEST_P(PulseFidelity, TheSinkHearsThePlayedStreamExactly) {
    const Format format = GetParam();
    Watchdog watchdog(60s, "playing into PulseAudio");
    NullSink sink("kelbry_" + format.Name(), format);
    ASSERT_TRUE(sink.loaded) << "the server refused a null sink in " << format.Name();
    MonitorCapture capture(sink, format);
    ASSERT_TRUE(capture.Running()) << "parec did not start";
    ASSERT_TRUE(capture.WaitForData()) << "the sink's monitor delivers nothing";
    ProofHost host(format, format.rate * 3 / 2, VariedChunkFrames(format.rate, 1));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    std::this_thread::sleep_for(DrainTime);
    capture.Stop();
    host.Release();
    const StreamRun run = FindStreamRun(capture.Read(), format.Silence(), host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes());
}

INSTANTIATE_TEST_SUITE_P(Pulse, PulseFidelity,
                         ::testing::Values(Format{44100, 1, 2}, Format{22050, 0, 1},
                                           Format{48000, 3, 6}, Format{96000, 2, 2}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return info.param.Name();
                         });

TEST(PulseTwoRenderers, BothReachTheServerAndReleasingOneLeavesTheOtherPlaying) {
    Watchdog watchdog(60s, "two renderers in PulseAudio");
    const Format format{44100, 1, 2};
    NullSink sink("kelbry_two", format);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, format);
    ASSERT_TRUE(capture.Running());
    ASSERT_TRUE(capture.WaitForData());
    // The first plays silence (volume 0), so that the sink's mix is the second stream alone and
    // the capture can show that the second plays whole, across the first one's release.
    ProofHost first(format, 44100 * 4, {1024});
    ProofHost second(format, 44100 * 5 / 2, {700});
    first.control->SetVolume(0);
    ASSERT_TRUE(first.renderer->Initialize(&first.provider, &first.listener));
    ASSERT_TRUE(second.renderer->Initialize(&second.provider, &second.listener));
    first.renderer->Start();
    second.renderer->Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return first.renderer->GetCurrentPosition() > 300000 &&
                   second.renderer->GetCurrentPosition() > 300000;
        },
        10s));
    EXPECT_TRUE(first.renderer->IsPlaying());
    EXPECT_TRUE(second.renderer->IsPlaying());
    // Each buffer has a device of its own: two streams at the server, both running.
    EXPECT_EQ(PlayingSinkInputs(), 2);
    const long long secondAtRelease = second.renderer->GetCurrentPosition();
    first.Release();
    EXPECT_TRUE(WaitUntil([] { return PlayingSinkInputs() == 1; }, 5s));
    EXPECT_TRUE(second.renderer->IsPlaying());
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_GT(second.positionAtEnd, secondAtRelease);
    EXPECT_TRUE(second.renderer->IsPlaying());
    std::this_thread::sleep_for(DrainTime);
    capture.Stop();
    second.Release();
    const StreamRun run = FindStreamRun(capture.Read(), format.Silence(), second.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, second.StreamBytes());
}

// A shell that only sleeps: a live process that is not a PulseAudio daemon, though its command
// line may name a folder's server script. In a process group of its own, with its sleep.
class Impostor {
public:
    explicit Impostor(const std::string& named) {
        const char* argv[] = {"sh", "-c", "sleep 60; :", named.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid, "sh", nullptr, &attributes, const_cast<char**>(argv), environ) !=
            0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
    }
    ~Impostor() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    pid_t pid = -1;
};

// A pid whose process has ended and been reaped.
pid_t EndedPid() {
    const char* argv[] = {"true", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        waitpid(pid, nullptr, 0);
    }
    return pid;
}

pid_t DaemonPid(const fs::path& folder) {
    std::istringstream pidFile(ReadFile(folder / "runtime" / "pid"));
    pid_t pid = -1;
    pidFile >> pid;
    return pid;
}

// Folders as runs leave them, in a scratch parent: only those of ended runs go, and a pid file
// stops nothing but the pulseaudio started for its own folder. The suite's own daemon, whose pid
// one stale folder names, must keep serving.
TEST(LeftoverDaemons, OnlyEndedRunsAreClearedAndOnlyTheirOwnDaemonIsStopped) {
    // ::Run: inside a test body, plain Run names testing::Test::Run.
    char parentName[] = "/tmp/kelbry-leftover-XXXXXX";
    ASSERT_NE(mkdtemp(parentName), nullptr);
    const fs::path parent = parentName;
    // Its command line names the second folder's server script, as that folder's daemon's would.
    Impostor impostor((parent / "kelbry-pulse-endedRunImpostorPid" / "server.pa").string());
    ASSERT_GT(impostor.pid, 0);
    const pid_t suiteDaemon = DaemonPid(PulseServer::dir);
    ASSERT_TRUE(IsRunning(suiteDaemon));
    const std::string ended = std::to_string(EndedPid()) + " 1";
    const std::string reused = std::to_string(getpid()) + " 1"; // our pid, another start time

    enum class Daemon { Own, Impostor, SuiteDaemon };
    struct Row {
        const char* name;
        std::string owner; // "" = no owner file
        bool old;          // written long ago
        Daemon daemon;
        bool kept;
    };
    const Row rows[] = {
        {"kelbry-pulse-endedRunsDaemon", ended, false, Daemon::Own, false},
        {"kelbry-pulse-endedRunImpostorPid", ended, false, Daemon::Impostor, false},
        {"kelbry-pulse-reusedPidSuiteDaemonPid", reused, false, Daemon::SuiteDaemon, false},
        {"kelbry-pulse-ownerlessOld", "", true, Daemon::Impostor, false},
        {"kelbry-pulse-ownerlessNew", "", false, Daemon::Impostor, true},
        {"kelbry-pulse-runGoingOn", OwnerLine(), true, Daemon::Impostor, true},
        {"other-endedRun", ended, true, Daemon::Impostor, true},
    };
    pid_t ownDaemon = -1;
    for (const Row& row : rows) {
        const fs::path folder = parent / row.name;
        fs::create_directories(folder / "runtime");
        if (row.daemon == Daemon::Own) {
            ASSERT_TRUE(::Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " +
                              folder.string() + " >/dev/null"));
            ownDaemon = DaemonPid(folder);
        } else {
            const pid_t pid = row.daemon == Daemon::Impostor ? impostor.pid : suiteDaemon;
            std::ofstream(folder / "runtime" / "pid") << pid << "\n";
        }
        if (!row.owner.empty()) {
            std::ofstream(folder / "owner") << row.owner << "\n";
        }
        if (row.old) {
            fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    ASSERT_TRUE(IsRunning(ownDaemon));

    EXPECT_EQ(StopLeftoverDaemons(parent), 1);

    EXPECT_FALSE(IsRunning(ownDaemon)) << "the ended run's daemon is still running";
    EXPECT_TRUE(IsRunning(impostor.pid)) << "a process that is no daemon was stopped";
    EXPECT_TRUE(IsRunning(suiteDaemon)) << "another folder's daemon was stopped";
    EXPECT_TRUE(::Run("pactl info >/dev/null 2>&1")) << "the suite's daemon no longer answers";
    for (const Row& row : rows) {
        EXPECT_EQ(fs::exists(parent / row.name), row.kept) << row.name;
    }
    if (IsRunning(ownDaemon)) {
        ::Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " stop " +
              (parent / rows[0].name).string());
    }
    std::error_code error;
    fs::remove_all(parent, error);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PulseServer);
    return RUN_ALL_TESTS();
}
