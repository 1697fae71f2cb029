// Fails a test that hangs, with a stack dump of every thread, well before ctest's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace KelbryTest {

class Watchdog {
public:
    // Armed until destroyed; when `limit` passes first, prints `what`, dumps every thread's stack
    // (with gdb, when there is one) and aborts the process.
    Watchdog(std::chrono::milliseconds limit, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Prints `what`, dumps every thread's stack (with gdb, when there is one) and aborts: for a
    // test that watches its own deadlines.
    [[noreturn]] static void Fail(const std::string& what);

private:
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

} // namespace KelbryTest
