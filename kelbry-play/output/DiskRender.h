// Rendering into a file through SDL's disk driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decode/PlayFormat.h"
#include "decode/StreamExtent.h"
#include "output/OutputTarget.h"
#include "output/PartialFile.h"
#include "output/RenderCapture.h"
#include "output/RenderFileWriter.h"
#include "output/RenderTrim.h"

namespace Kelbry::Play {

// SDL's disk driver writes every block the plug-in's callback produced, into the pipe of a
// RenderCapture; the audio goes from there into a PartialFile beside the target, which replaces
// the target once the render has succeeded.
//
// A render in real time lets the driver wait a block's duration after each block. A fast one
// lets it go as fast as the player takes the audio while the stream plays, and takes the device's
// output at the rate of real time while it only plays silence: before Start, while playback is
// stopped (a pause, a seek under way) and while the decoder has nothing for it (an input that
// stalls). See RenderCapture.
class DiskRender {
public:
    // Makes the file the render goes into and starts taking the device's output. `extent` tells
    // what the renderer has taken of the stream (see RenderTrim); `starved`, any thread, whether
    // the decoder has had nothing for the renderer's last read while the stream goes on;
    // `onError` is called on another thread when writing fails. Throws PlayError naming the
    // target.
    DiskRender(const OutputTarget& target, bool fast, const StreamFormat& format,
               std::function<StreamExtent()> extent, std::function<bool()> starved,
               std::function<void()> onError);
    // Removes the file the render went into, unless Finish succeeded. Call once no device
    // writes into the capture's pipe.
    ~DiskRender();
    DiskRender(const DiskRender&) = delete;
    DiskRender& operator=(const DiskRender&) = delete;

    // Points SDL's audio at the disk driver and the capture's pipe. Call before the plug-in's
    // audio device is created, on the thread that creates it: SDL reads these settings when its
    // audio subsystem starts, and a fast render's device thread inherits that thread's timer
    // slack, which this sets.
    void RouteSdlAudio() const;
    // Tells whether playback is stopped. Call with true before the renderer's Stop and with
    // false after its Start, so that all of the silence in between is paced. The render starts
    // stopped.
    void SetStopped(bool stopped);
    // Before the device closes: its last blocks are taken at once.
    void DeviceClosing() { capture.Unpace(); }
    // Once the device is closed: waits until all the audio SDL wrote is in the file.
    void DeviceClosed() { capture.DeviceClosed(); }
    // Why writing failed, or empty.
    std::string Error() const { return capture.Error(); }
    // Completes the file and puts it in the target's place (see RenderTrim::Finish for
    // `complete` and `playedFrames`). Returns its frames. Throws PlayError.
    std::uint64_t Finish(bool complete, std::uint64_t playedFrames);

    const std::string& Name() const { return target.shown; }

private:
    // The capture's pace (fast renders only): silence only, as far as the player knows.
    bool Idle() const { return stopped || starved(); }

    const OutputTarget target;
    const bool fast;
    const std::function<bool()> starved;
    std::atomic<bool> stopped{true};
    PartialFile file;
    std::unique_ptr<RenderFileWriter> writer;
    RenderTrim trim;
    RenderCapture capture; // last: its thread uses the members above
};

} // namespace Kelbry::Play
