#include "terminal/Signals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include <unistd.h>

namespace Kelbry::Play::Signals {

namespace {

// Read by the handlers; lock-free atomics are async-signal-safe.
std::atomic<int> wakeFd{-1};
std::atomic<int> quitSignal{0};
std::atomic<void (*)()> restoreHook{nullptr};
std::atomic<void (*)()> takeOverHook{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void RunHook(const std::atomic<void (*)()>& hook) {
    if (auto function = hook.load()) {
        function();
    }
}

void SetHandler(int signal, void (*handler)(int), int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void OnQuit(int signal) {
    int expected = 0;
    if (!quitSignal.compare_exchange_strong(expected, signal)) {
        // Asked twice: the graceful way out is taking too long for the user.
        RunHook(restoreHook);
        _exit(128 + signal);
    }
    const char byte = 1;
    (void)!write(wakeFd.load(), &byte, 1);
}

void OnFatal(int signal) {
    RunHook(restoreHook);
    SetHandler(signal, SIG_DFL);
    raise(signal);
}

void OnStop(int) {
    RunHook(restoreHook);
    SetHandler(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // blocked until this handler returns, then stops the process
}

void OnContinue(int) {
    SetHandler(SIGTSTP, &OnStop, SA_RESTART);
    RunHook(takeOverHook);
}

} // namespace

void Install(int fd) {
    wakeFd = fd;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SetHandler(signal, &OnQuit, SA_RESTART);
    }
    for (int signal : {SIGQUIT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        SetHandler(signal, &OnFatal, SA_RESETHAND);
    }
    SetHandler(SIGTSTP, &OnStop, SA_RESTART);
    SetHandler(SIGCONT, &OnContinue, SA_RESTART);
    // A closed pipe on standard output is reported by write(); it should not kill the player.
    SetHandler(SIGPIPE, SIG_IGN);
}

int QuitRequested() {
    return quitSignal;
}

void SetTerminalHooks(void (*restore)(), void (*takeOver)()) {
    restoreHook = restore;
    takeOverHook = takeOver;
}

} // namespace Kelbry::Play::Signals
