/*
 * Starts, restarts and stops a PulseAudio daemon by running a script and pactl through a shell.
 * The constructor takes the daemon's address from the script's output and puts it in PULSE_SERVER
 * before it calls pactl, which finds the daemon that way. Restart() discards the script's output
 * and relies on the address already set.
 */
#include "PrivatePulse.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace Kelbry::PlayTest {

bool RunShell(const std::string& command, std::string* out) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return false;
    }
    char buffer[512];
    // Read to the end even without `out`, or a command with much output could block on a full
    // pipe.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        if (out) {
            *out += buffer;
        }
    }
    return pclose(pipe) == 0;
}

namespace {

// `name`'s value with `more` added after a space.
std::string Appended(const char* name, const std::string& more) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "") + " " + more;
}

} // namespace

PrivatePulse::PrivatePulse(const std::string& dir) : dir(dir) {
    std::string address;
    if (!RunShell(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " + dir + " 2>/dev/null",
                  &address)) {
        return;
    }
    // When there is nothing but newlines, find_last_not_of gives npos, and npos + 1 is 0, so
    // everything is erased.
    address.erase(address.find_last_not_of('\n') + 1);
    server = std::make_unique<ScopedEnv>("PULSE_SERVER", address.c_str());
    config = std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str());
    tsan = std::make_unique<ScopedEnv>(
        "TSAN_OPTIONS",
        Appended("TSAN_OPTIONS", "suppressions=" KELBRY_PULSE_TSAN_SUPPRESSIONS).c_str());
    lsan = std::make_unique<ScopedEnv>(
        "LSAN_OPTIONS",
        Appended("LSAN_OPTIONS",
                 "print_suppressions=0 suppressions=" KELBRY_PULSE_LSAN_SUPPRESSIONS)
            .c_str());
    started = RunShell("pactl load-module module-null-sink >/dev/null");
}

PrivatePulse::~PrivatePulse() {
    Stop();
}

pid_t PrivatePulse::Pid() const {
    std::ifstream file(dir + "/runtime/pid");
    // Stays 0 when the file cannot be opened or holds no number.
    pid_t pid = 0;
    file >> pid;
    return pid;
}

bool PrivatePulse::Restart() {
    // A killed daemon's pid file would make the next one take it for its own.
    std::remove((dir + "/runtime/pid").c_str());
    started =
        RunShell(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " + dir + " >/dev/null 2>&1") &&
        RunShell("pactl load-module module-null-sink >/dev/null");
    return started;
}

void PrivatePulse::Stop() {
    // Set only once the start script has succeeded, so after a failed start the stop script is not
    // run.
    if (server) {
        RunShell(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " stop " + dir + " 2>/dev/null");
    }
}

} // namespace Kelbry::PlayTest
