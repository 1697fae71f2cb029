// A private PulseAudio daemon with a null sink for one test, and the shell commands that drive
// it. The player run meanwhile finds it through the environment, and under the sanitizers passes
// over what is reported inside the uninstrumented PulseAudio client library.
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "PlayerProcess.h"

namespace Kelbry::PlayTest {

// Runs `command` with sh; its standard output goes into `out` when given. True when it exits 0.
bool RunShell(const std::string& command, std::string* out = nullptr);

class PrivatePulse {
public:
    // Starts the daemon in `dir` and loads a null sink as its default; Started() says whether it
    // could.
    explicit PrivatePulse(const std::string& dir);
    // Stops the daemon; the environment goes back as it was.
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool Started() const { return started; }
    // The daemon's process, 0 when unknown.
    pid_t Pid() const;
    // Starts it again in the same folder after it died, with a new null sink.
    bool Restart();
    void Stop();

private:
    const std::string dir;
    bool started = false;
    std::unique_ptr<ScopedEnv> server, config, tsan, lsan;
};

} // namespace Kelbry::PlayTest
