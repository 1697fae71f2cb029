// A private PulseAudio daemon for the suites that play into a real sound server
// (scripts/pulse-server), its null sinks, and parec captures of their monitors. A run that was
// killed (a timeout, an abort) leaves its daemon behind: the next run stops it first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "TestStream.h"

namespace KelbryTest::Pulse {

namespace fs = std::filesystem;

// Runs `command` through the shell; its standard output, and whether it succeeded.
bool Run(const std::string& command, std::string* output = nullptr);
std::string ReadFile(const fs::path& path);
// Whether `pid` is a live process (not one that only waits to be reaped).
bool IsRunning(pid_t pid);
// "PID START" for the calling process, written into a folder's owner file.
std::string OwnerLine();
// Stops the daemons that earlier runs under `parent` left behind and removes their folders;
// folders of runs still going are left alone. Returns how many daemons it stopped.
int StopLeftoverDaemons(const fs::path& parent);
// The pid in `folder`'s daemon pid file, -1 without one.
pid_t DaemonPid(const fs::path& folder);

// The daemon for the whole run, started before the first test and stopped after the last. The
// clients of the process (SDL's driver, pactl, parec) use it only, and write nothing into the real
// home folder.
class PulseServer : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // Kills the daemon at once (SIGKILL), as a crash would; its clients lose their server.
    static void Kill();
    // Starts it again on the same socket: clients that reconnect find a new, sinkless server.
    static bool Start();
    static std::string dir;

private:
    Kelbry::Player::Test::ScopedEnvironment environment;
};

const char* PulseFormat(const Format& format);
// SDL hands PulseAudio its channels in WAVE order; the sink and the capture use the same, so that
// nothing is remixed on the way.
std::string ChannelMap(const Format& format);

// A null sink in `format`, the default sink while it exists unless `makeDefault` is false; SDL
// lists it by `description`, or by the server's own one when that is empty. Without rewinds, so
// the server never rewrites what it has already mixed and the monitor hands on exactly what was
// played.
class NullSink {
public:
    NullSink(const std::string& name, const Format& format, const std::string& description = "",
             bool makeDefault = true);
    ~NullSink();
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    bool loaded = false;
    const std::string name;

private:
    std::string module;
};

// parec recording a sink's monitor into a file, from construction until Stop. `tag` tells apart
// captures of the same sink.
class MonitorCapture {
public:
    MonitorCapture(const NullSink& sink, const Format& format, const std::string& tag = "");
    ~MonitorCapture();
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;

    bool Running() const { return pid > 0; }
    // Waits until the monitor delivers: it runs in real time whether or not anything plays.
    bool WaitForData() const;
    void Stop();
    std::vector<unsigned char> Read() const;

private:
    const std::string path;
    pid_t pid = -1;
};

// The streams the server is playing now: its sink inputs that are not corked (paused).
int PlayingSinkInputs();

} // namespace KelbryTest::Pulse
