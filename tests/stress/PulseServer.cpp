// The private PulseAudio daemon of the suites that play into a real sound server, its null sinks
// and parec captures of their monitors.
#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "ProofHost.h"

extern char** environ;

using namespace std::chrono_literals;

// libpulse is not built for the sanitizers: its threads synchronise through code ThreadSanitizer
// does not see, and it keeps allocations for the life of the process. What they report from inside
// it is not about this project's code; nor are the few allocations SDL's PulseAudio driver leaves
// behind when its server dies under it. The runtimes ask the program for these.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulsecommon-16.1.so\n"
           "race:libpulse.so.0\n"
           "race:libpulsecommon-16.1.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libpulse.so.0\n"
           "leak:libpulsecommon-16.1.so\n"
           "leak:libSDL2-2.0.so.0\n";
}

namespace KelbryTest::Pulse {

bool Run(const std::string& command, std::string* output) {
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

void PulseServer::SetUp() {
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
    environment.Set("PULSE_SERVER", server);
    environment.Set("PULSE_CLIENTCONFIG", dir + "/client.conf");
    environment.Set("HOME", dir);
    environment.Set("XDG_CONFIG_HOME", dir + "/config");
    environment.Set("SDL_AUDIODRIVER", "pulseaudio");
}

void PulseServer::TearDown() {
    if (!dir.empty()) {
        Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " stop " + dir);
        Run("rm -rf " + dir);
    }
}

void PulseServer::Kill() {
    const pid_t pid = DaemonPid(dir);
    if (pid > 0 && kill(pid, SIGKILL) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (IsRunning(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // A killed daemon that nobody has reaped yet still answers kill(pid, 0): the next one would
    // take its pid file for a running daemon's.
    std::error_code error;
    fs::remove(fs::path(dir) / "runtime" / "pid", error);
}

bool PulseServer::Start() {
    return Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " + dir + " >/dev/null 2>&1");
}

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

NullSink::NullSink(const std::string& name, const Format& format, const std::string& description,
                   bool makeDefault)
    : name(name) {
    std::ostringstream command;
    command << "pactl load-module module-null-sink sink_name=" << name
            << " format=" << PulseFormat(format) << " rate=" << format.rate
            << " channels=" << unsigned(format.channels) << " channel_map=" << ChannelMap(format)
            << " norewinds=1";
    if (!description.empty()) {
        command << " sink_properties=device.description=" << description;
    }
    std::string index;
    loaded = Run(command.str(), &index) && (!makeDefault || Run("pactl set-default-sink " + name));
    module = index.substr(0, index.find('\n'));
}

NullSink::~NullSink() {
    if (loaded) {
        Run("pactl unload-module " + module);
    }
}

MonitorCapture::MonitorCapture(const NullSink& sink, const Format& format, const std::string& tag)
    : path(PulseServer::dir + "/" + sink.name + tag + ".raw") {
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
    // Without libpulse's latency override, which a suite may set for the renderer's streams:
    // it would replace the capture's own.
    std::vector<char*> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("PULSE_LATENCY_MSEC=", 0) != 0) {
            variables.push_back(*entry);
        }
    }
    variables.push_back(nullptr);
    if (posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv),
                     variables.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

MonitorCapture::~MonitorCapture() {
    Stop();
}

bool MonitorCapture::WaitForData() const {
    return WaitUntil([&] { return Read().size() > 4096; }, 10s);
}

void MonitorCapture::Stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

std::vector<unsigned char> MonitorCapture::Read() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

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

pid_t DaemonPid(const fs::path& folder) {
    std::istringstream pidFile(ReadFile(folder / "runtime" / "pid"));
    pid_t pid = -1;
    pidFile >> pid;
    return pid;
}

} // namespace KelbryTest::Pulse
