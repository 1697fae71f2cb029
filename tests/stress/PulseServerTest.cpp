// The renderer playing into a real sound server: a private PulseAudio daemon with a null sink in
// the stream's format, whose monitor is captured with parec. The capture must hold the played
// stream exactly, after some silence; and two renderers play into the server at once, each on a
// device of its own, so that releasing one leaves the other playing to its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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

// The daemon for the whole run, started before the first test and stopped after the last.
class PulseServer : public ::testing::Environment {
public:
    void SetUp() override {
        char folder[] = "/tmp/kelbry-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr) << "no folder for the daemon";
        dir = folder;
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

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PulseServer);
    return RUN_ALL_TESTS();
}
