// Rendering into a file through SDL's disk driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "OutputTarget.h"
#include "PartialFile.h"
#include "PlayFormat.h"
#include "RenderCapture.h"
#include "RenderFileWriter.h"
#include "RenderTrim.h"
#include "StreamExtent.h"

namespace Kelbry::Play {

// SDL's disk driver writes every block the plug-in's callback produced, into the pipe of a
// RenderCapture; the audio goes from there into a PartialFile beside the target, which replaces
// the target once the render has succeeded.
class DiskRender {
public:
    // Makes the file the render goes into and starts taking the device's output. `extent` tells
    // what the renderer has taken of the stream (see RenderTrim); `onError` is called on another
    // thread when writing fails. Throws PlayError naming the target.
    DiskRender(const OutputTarget& target, bool fast, const StreamFormat& format,
               std::function<StreamExtent()> extent, std::function<void()> onError);
    // Removes the file the render went into, unless Finish succeeded. Call once no device
    // writes into the capture's pipe.
    ~DiskRender();
    DiskRender(const DiskRender&) = delete;
    DiskRender& operator=(const DiskRender&) = delete;

    // Points SDL's audio at the disk driver and the capture's pipe. Call before the plug-in's
    // audio device is created: SDL reads these settings when its audio subsystem starts.
    void RouteSdlAudio() const;
    // Once the device is closed: waits until all the audio SDL wrote is in the file.
    void DeviceClosed() { capture.DeviceClosed(); }
    // Why writing failed, or empty.
    std::string Error() const { return capture.Error(); }
    // Completes the file and puts it in the target's place (see RenderTrim::Finish for
    // `complete` and `playedFrames`). Returns its frames. Throws PlayError.
    std::uint64_t Finish(bool complete, std::uint64_t playedFrames);

    const std::string& Name() const { return target.shown; }

private:
    const OutputTarget target;
    const bool fast;
    PartialFile file;
    std::unique_ptr<RenderFileWriter> writer;
    RenderTrim trim;
    RenderCapture capture; // last: its thread uses the members above
};

} // namespace Kelbry::Play
