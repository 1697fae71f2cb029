// The pipe SDL's disk driver writes the device's output into, and the thread that takes it out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "output/RenderTrim.h"

namespace Kelbry::Play {

// SDL's disk driver opens a file by name and writes every block the callback produced to it.
// Named after this pipe's write end, it writes into the player instead, which puts the audio
// into the rendered file as it comes (see RenderTrim): nothing goes to disk twice, and nothing
// but the rendered file itself is ever on disk.
//
// A driver that does not wait between blocks writes as fast as the pipe takes its output. While
// that output is only the device's silence (playback paused, an input that stalls), the thread
// takes it at the rate of real time instead: the render then holds the silence a real-time render
// would, and neither the disk nor a core is spent on it. The pipe is kept small then, so that
// little of that silence is written ahead of the pace.
class RenderCapture {
public:
    // Every Checkpoint period the file is made readable as it stands (see RenderFileWriter).
    static constexpr std::chrono::milliseconds CheckpointPeriod{500};
    // While paced, the thread reads this much of real time at once.
    static constexpr std::chrono::milliseconds PaceSlice{50};

    // Starts the thread. `onError` is called on it once when writing fails; the thread goes on
    // reading, and drops what it reads, so that SDL's writes never block. `paced`, when set, is
    // asked on the thread before each read: true while the pipe is to be read no faster than
    // real time, `bytesPerSecond` of it (see Wake).
    RenderCapture(RenderTrim& trim, unsigned bytesPerFrame, std::uint64_t bytesPerSecond,
                  std::function<void()> onError, std::function<bool()> paced = {});
    // Closes the pipe and joins the thread: call only once no device writes to the pipe.
    ~RenderCapture();
    RenderCapture(const RenderCapture&) = delete;
    RenderCapture& operator=(const RenderCapture&) = delete;

    // The name SDL opens to write into the pipe.
    const std::string& DevicePath() const { return devicePath; }
    // Once the device is closed: closes the player's write end and waits until the thread has
    // taken everything SDL wrote.
    void DeviceClosed();
    // Why writing failed, or empty.
    std::string Error() const;
    // Any thread: `paced` may have turned false; the thread asks again at once rather than at
    // the end of its PaceSlice.
    void Wake();
    // Any thread: from now on the pipe is read at once, whatever `paced` says (the device is
    // closing: SDL waits for its last write).
    void Unpace();

private:
    void Run() noexcept;
    // How many bytes the thread may read now: ReadBytes when not paced; while paced, what real
    // time allows since the pace began, after a wait of up to PaceSlice when that is nothing.
    std::size_t ReadAllowance();

    RenderTrim& trim;
    const unsigned bytesPerFrame;
    const std::uint64_t bytesPerSecond;
    const std::function<void()> onError;
    const std::function<bool()> paced;
    int readFd = -1;
    int writeFd = -1;
    std::string devicePath;

    mutable std::mutex mutex;
    std::string error; // guarded by `mutex`
    std::condition_variable paceWake;
    std::atomic<std::uint64_t> wakes{0}; // Wake calls so far, counted under `mutex`
    std::atomic<bool> unpaced{false};

    // The thread's own.
    bool failed = false; // writing failed: the pipe is only emptied
    bool pacing = false;
    std::chrono::steady_clock::time_point pacedSince;
    std::uint64_t pacedBytes = 0; // read since pacedSince

    std::thread thread;
};

} // namespace Kelbry::Play
