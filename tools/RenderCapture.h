// The pipe SDL's disk driver writes the device's output into, and the thread that takes it out.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "RenderTrim.h"

namespace Kelbry::Play {

// SDL's disk driver opens a file by name and writes every block the callback produced to it.
// Named after this pipe's write end, it writes into the player instead, which puts the audio
// into the rendered file as it comes (see RenderTrim): nothing goes to disk twice, and nothing
// but the rendered file itself is ever on disk.
class RenderCapture {
public:
    // Every Checkpoint period the file is made readable as it stands (see RenderFileWriter).
    static constexpr std::chrono::milliseconds CheckpointPeriod{500};

    // Starts the thread. `onError` is called on it once when writing fails; the thread goes on
    // reading, and drops what it reads, so that SDL's writes never block.
    RenderCapture(RenderTrim& trim, unsigned bytesPerFrame, std::function<void()> onError);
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

private:
    void Run() noexcept;

    RenderTrim& trim;
    const unsigned bytesPerFrame;
    const std::function<void()> onError;
    int readFd = -1;
    int writeFd = -1;
    std::string devicePath;

    mutable std::mutex mutex;
    std::string error; // guarded by `mutex`

    std::thread thread;
};

} // namespace Kelbry::Play
