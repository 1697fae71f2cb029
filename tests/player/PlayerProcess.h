// Runs kelbry-play as a child process with its standard streams on pipes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Kelbry::PlayTest {

class PlayerProcess {
public:
    struct Result {
        bool exited = false; // false: killed at the deadline, or by a signal
        int status = -1;     // the exit status when `exited`
        std::string out;
        std::string err;
    };

    // Starts the player with `args`, in `workDir` when it is not empty; its standard input is the
    // file `inputFile` when that is not empty (Write then goes nowhere), a pipe otherwise.
    explicit PlayerProcess(const std::vector<std::string>& args, const std::string& workDir = {},
                           const std::string& inputFile = {});
    // Kills the player if it still runs.
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    void Write(const std::string& text);
    void CloseInput();
    // Sends `signal` to the player.
    void Signal(int signal);
    // The next line the player printed on standard output, without its newline; nothing if none
    // came before `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Closes standard input, waits for the player to end (killing it after `timeout`) and
    // returns what it printed that ReadLine did not take.
    Result Wait(std::chrono::milliseconds timeout);

private:
    // Reads what is available into the buffers, waiting at most `timeoutMs`. False once both
    // output pipes are closed.
    bool Pump(int timeoutMs);

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::string outBuffer;
    std::string errBuffer;
};

// Runs the player to its end with `input` on standard input.
PlayerProcess::Result RunPlayer(const std::vector<std::string>& args, const std::string& input = {},
                                const std::string& workDir = {});

// Sets an environment variable (unsets it for null) and puts the old value back at the end.
// The player inherits the test's environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value);

    const char* name;
    std::optional<std::string> previous;
};

// The lines of `text`, without their newlines.
std::vector<std::string> Lines(const std::string& text);

} // namespace Kelbry::PlayTest
