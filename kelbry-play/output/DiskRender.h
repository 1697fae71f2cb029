// Rendering into a file through SDL's disk driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decode/PlayFormat.h"
#include "decode/StreamExtent.h"
#include "interfaces/IAudioRenderer.h"
#include "output/DriverPipe.h"
#include "output/OutputTarget.h"
#include "output/PartialFile.h"
#include "output/RenderCapture.h"
#include "output/RenderFileWriter.h"
#include "output/RenderTrim.h"
#include "output/RendererOutput.h"

namespace Kelbry::Play {

// Rendering into a file: a RenderCapture takes the audio the plug-in's callback produced into a
// PartialFile beside the target, which replaces the target once the render has succeeded.
//
// A render in real time plays on SDL's disk driver, which writes every block into a DriverPipe
// and waits a block's duration after each. A fast one opens no device: the player takes the
// renderer's output itself (RendererOutput) as fast as it writes the file while the stream
// plays, and at the rate of real time while it only plays silence: before Start, while playback
// is stopped (a pause, a seek under way) and while the decoder has nothing for it (an input that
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

    // Points SDL's audio at the disk driver: into the capture's pipe, or for a fast render, which
    // opens no device, nowhere. Call before the plug-in's audio device is created: SDL reads
    // these settings when its audio subsystem starts.
    void RouteSdlAudio() const;
    // Call with each renderer of the render before its Initialize: a fast render takes its
    // output from now on until DeviceClosing. Throws PlayError when the renderer cannot hand it
    // over.
    void TakeOutputOf(Player::IAudioRenderer& renderer);
    // Tells whether playback is stopped. Call with true before the renderer's Stop and with
    // false after its Start, so that all of the silence in between is paced. The render starts
    // stopped.
    void SetStopped(bool stopped);
    // Before the renderer and its device go: their last blocks are taken at once, and nothing
    // more after that.
    void DeviceClosing();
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
    // The capture's source: one of the two.
    std::unique_ptr<DriverPipe> pipe;
    std::unique_ptr<RendererOutput> taken;
    RenderCapture capture; // last: its thread uses the members above
};

} // namespace Kelbry::Play
