/*
 * Aborts the process when a guarded scope outlasts its limit: a thread started by the constructor
 * waits on a condition variable until the destructor sets `done`, or else prints stack traces
 * through gdb and aborts.
 */
#include "Watchdog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace KelbryTest {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what) {
    thread = std::thread([this, limit, what] {
        std::unique_lock<std::mutex> lock(mutex);
        // Testing `done` also covers a destructor that ran before this wait began.
        if (disarmed.wait_for(lock, limit, [this] { return done; })) {
            return;
        }
        Fail(what + " did not finish within " + std::to_string(limit.count()) + " ms");
    });
}

void Watchdog::Fail(const std::string& what) {
    std::fprintf(stderr, "watchdog: %s\n", what.c_str());
    const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                                " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "watchdog: no stack dump (gdb missing)\n");
    }
    std::abort();
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    disarmed.notify_all();
    // The thread uses this object's members, so it must end first.
    thread.join();
}

} // namespace KelbryTest
