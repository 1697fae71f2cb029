// The thread that takes the device's output from its source into the rendered file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "output/RenderSource.h"
#include "output/RenderTrim.h"

namespace Kelbry::Play {

// Reads the device's output from a RenderSource and puts it into the rendered file as it comes
// (see RenderTrim), making the file readable every CheckpointPeriod.
//
// A source that does not make the device wait between blocks gives its output as fast as the
// thread takes it. While that output is only the device's silence (playback paused, an input that
// stalls), the thread takes it at the rate of real time instead: the render then holds the
// silence a real-time render would, and neither the disk nor a core is spent on it.
class RenderCapture {
public:
    // Every Checkpoint period the file is made readable as it stands (see RenderFileWriter).
    static constexpr std::chrono::milliseconds CheckpointPeriod{500};
    // While paced, the thread reads this much of real time at once; a source with nothing to
    // give is asked again after as long.
    static constexpr std::chrono::milliseconds PaceSlice{50};

    // Starts the thread, which reads `source` until it ends. `onError` is called on it once when
    // writing fails; the thread goes on reading, and drops what it reads, so that the device
    // never waits for it. `paced`, when set, is asked on the thread before each read: true while
    // the source is to be read no faster than real time, `bytesPerSecond` of it (see Wake).
    // `startWriteback`, when set, is called on it every few MiB put into the file, so that the
    // file goes to the disk as the render goes (see PartialFile::StartWriteback).
    RenderCapture(RenderSource& source, RenderTrim& trim, unsigned bytesPerFrame,
                  std::uint64_t bytesPerSecond, std::function<void()> onError,
                  std::function<bool()> paced = {}, std::function<void()> startWriteback = {});
    // Closes the source and joins the thread.
    ~RenderCapture();
    RenderCapture(const RenderCapture&) = delete;
    RenderCapture& operator=(const RenderCapture&) = delete;

    // Once the device is done: closes the source and waits until the thread has taken
    // everything the device gave.
    void DeviceClosed();
    // Why writing failed, or empty.
    std::string Error() const;
    // Any thread: `paced` may have turned false, or the source may have output again; the thread
    // asks again at once rather than at the end of its PaceSlice.
    void Wake();
    // Any thread: from now on the source is read at once, whatever `paced` says (the device is
    // closing: SDL waits for its last write).
    void Unpace();

private:
    void Run() noexcept;
    // How many bytes the thread may read now: ReadBytes when not paced; while paced, what real
    // time allows since the pace began, after a wait of up to PaceSlice when that is nothing.
    std::size_t ReadAllowance();
    // Waits up to PaceSlice, or until a Wake after `seen` Wakes.
    void WaitForWake(std::uint64_t seen);

    RenderSource& source;
    RenderTrim& trim;
    const unsigned bytesPerFrame;
    const std::uint64_t bytesPerSecond;
    const std::function<void()> onError;
    const std::function<bool()> paced;
    const std::function<void()> startWriteback;

    mutable std::mutex mutex;
    std::string error; // guarded by `mutex`
    std::condition_variable paceWake;
    std::atomic<std::uint64_t> wakes{0}; // Wake calls so far, counted under `mutex`
    std::atomic<bool> unpaced{false};

    // The thread's own.
    bool failed = false; // writing failed: the source is only emptied
    bool pacing = false;
    std::chrono::steady_clock::time_point pacedSince;
    std::uint64_t pacedBytes = 0; // read since pacedSince

    std::thread thread;
};

} // namespace Kelbry::Play
