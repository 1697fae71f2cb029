/*
 * Forks and execs the player with three pipes as its standard streams, then collects what it
 * prints. ReadLine and Wait both drive Pump, which moves bytes from the two output pipes into
 * buffers they share, so a line taken by ReadLine is gone from Wait's result. Reading both pipes
 * together keeps the player from blocking on a full one. Wait reaps the child and clears pid,
 * after which the destructor has only descriptors left to close.
 */
#include "PlayerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace Kelbry::PlayTest {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a render of a few seconds of audio takes about a second.
constexpr std::chrono::milliseconds RunTimeout{60000};

} // namespace

PlayerProcess::PlayerProcess(const std::vector<std::string>& args, const std::string& workDir,
                             const std::string& inputFile) {
    int in[2], out[2], err[2];
    // pipe and fcntl rather than pipe2, which macOS lacks.
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // dup2 clears this flag on its copies, so the player keeps just its three standard streams.
    // Were it to inherit in[1], it would hold its own input open and never see its end.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    std::vector<std::string> argvStrings{KELBRY_PLAY_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argvStrings, which must not change from here until execv.
    for (std::string& arg : argvStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        // Opened before chdir, so a relative path is resolved in the test's directory, not in
        // workDir.
        const int fileInput = inputFile.empty() ? -1 : open(inputFile.c_str(), O_RDONLY);
        if (!inputFile.empty() && fileInput < 0) {
            _exit(127);
        }
        dup2(fileInput >= 0 ? fileInput : in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held out[1] or err[1], reading would never reach end of file and Pump would
    // never return false.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input = in[1];
    output = out[0];
    errors = err[0];
    // The player may exit before reading its input: a write must fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
}

PlayerProcess::~PlayerProcess() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output, errors}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void PlayerProcess::Write(const std::string& text) {
    ASSERT_GE(input, 0) << "standard input already closed";
    ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size()))
        << "write to the player: " << std::strerror(errno);
}

void PlayerProcess::CloseInput() {
    if (input >= 0) {
        close(input);
        input = -1;
    }
}

void PlayerProcess::Signal(int signal) {
    ASSERT_GT(pid, 0) << "the player is not running";
    ASSERT_EQ(kill(pid, signal), 0) << "kill: " << std::strerror(errno);
}

bool PlayerProcess::Pump(int timeoutMs) {
    pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
    // One closed end is fine: poll skips negative descriptors and leaves their revents at 0.
    if (output < 0 && errors < 0) {
        return false;
    }
    if (poll(fds, 2, timeoutMs) <= 0) {
        // True means an end is still open, not that bytes came; a timeout lands here too, so
        // callers keep their own deadline.
        return true;
    }
    int* ends[2] = {&output, &errors};
    std::string* buffers[2] = {&outBuffer, &errBuffer};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        char bytes[4096];
        // At most 4096 bytes per end and call: 10000 waiting bytes take three calls.
        const ssize_t n = read(*ends[i], bytes, sizeof bytes);
        if (n > 0) {
            buffers[i]->append(bytes, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return true;
}

std::optional<std::string> PlayerProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Buffered text is searched first, so a complete line is returned even with a zero
        // timeout. From "a\nb" this returns "a" and keeps "b", which stays for Wait if its newline
        // never comes.
        const auto newline = outBuffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = outBuffer.substr(0, newline);
            outBuffer.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !Pump(int(left.count()))) {
            return std::nullopt;
        }
    }
}

PlayerProcess::Result PlayerProcess::Wait(std::chrono::milliseconds timeout) {
    CloseInput();
    Result result;
    const auto deadline = Clock::now() + timeout;
    // Slices of 100 ms bound how far a silent player can overrun the deadline.
    while (Clock::now() < deadline && Pump(100)) {
    }
    int status = 0;
    if (output >= 0 || errors >= 0) {
        kill(pid, SIGKILL); // still running at the deadline
        ADD_FAILURE() << "the player did not end within " << timeout.count() << " ms";
    }
    waitpid(pid, &status, 0);
    // The reaped number may be reused by another process, so the destructor must not signal it.
    pid = -1;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = std::move(outBuffer);
    result.err = std::move(errBuffer);
    return result;
}

PlayerProcess::Result RunPlayer(const std::vector<std::string>& args, const std::string& input,
                                const std::string& workDir) {
    PlayerProcess player(args, workDir);
    if (!input.empty()) {
        player.Write(input);
    }
    return player.Wait(RunTimeout);
}

// Keeps the pointer, not a copy: the name must outlive this object.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) {
        // Copied, since setenv may invalidate what getenv returned.
        previous = old;
    }
    Set(value);
}

ScopedEnv::~ScopedEnv() {
    Set(previous ? previous->c_str() : nullptr);
}

void ScopedEnv::Set(const char* value) {
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// "a\n\nb\n" gives "a", "" and "b": blank lines count, but a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto newline = text.find('\n', start);
        const auto end = newline == std::string::npos ? text.size() : newline;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace Kelbry::PlayTest
