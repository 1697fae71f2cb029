// A renderer's use of SDL's audio subsystem, counted by the engine's SDLManager: the first use
// brings the subsystem up and the last takes it down, and both wait for a sound server that may
// not answer (PulseAudio's driver connects as the subsystem starts and disconnects as it stops).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Kelbry::Player {

class SubsystemUseSDL20 {
public:
    // Announces the use on a thread of the plug-in's own, waiting at most `bound` for it.
    explicit SubsystemUseSDL20(std::chrono::milliseconds bound);
    // Withdraws the use, waiting at most `bound` for the subsystem to go down. A start that has
    // not returned yet withdraws it itself once it does.
    ~SubsystemUseSDL20();
    SubsystemUseSDL20(const SubsystemUseSDL20&) = delete;
    SubsystemUseSDL20& operator=(const SubsystemUseSDL20&) = delete;

    // True once the start has returned, waiting at most `bound` for it.
    bool WaitStarted(std::chrono::milliseconds bound);

    static constexpr std::chrono::milliseconds StopWaitBound{200};

private:
    // Shared with the thread that starts the subsystem, which may outlive the use.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        enum class Stage { Starting, Started, Abandoned } stage = Stage::Starting; // mutex
    };
    std::shared_ptr<State> state;
};

} // namespace Kelbry::Player
