// A self-pipe that wakes the player's main loop from other threads and from signal handlers.
#pragma once

namespace Kelbry::Play {

class WakePipe {
public:
    // Throws PlayError when the pipe cannot be made.
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // The end the main loop polls.
    int ReadFd() const { return fds[0]; }
    // The end Notify writes; non-blocking, so it can be handed to a signal handler.
    int WriteFd() const { return fds[1]; }

    // Any thread; never blocks (a full pipe already holds a wake-up).
    void Notify() const noexcept;
    // Main loop: empties the pipe after poll reported it readable.
    void Drain() const noexcept;

private:
    int fds[2];
};

} // namespace Kelbry::Play
