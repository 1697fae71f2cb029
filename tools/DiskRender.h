// Rendering into a WAV file through SDL's disk driver.
#pragma once

#include <cstdint>
#include <string>

#include "PlayFormat.h"

namespace Kelbry::Play {

// SDL's disk driver writes every block the plug-in's callback produced to a raw file. This
// object makes that file (beside the WAV, so both are on the same file system), points SDL at
// it, and turns it into the WAV once the device is closed.
class DiskRender {
public:
    // Checks that `wavPath` can be written and creates the raw file. Throws PlayError.
    DiskRender(const std::string& wavPath, bool fast);
    // Removes the raw file, and the WAV too when Finish never completed.
    ~DiskRender();
    DiskRender(const DiskRender&) = delete;
    DiskRender& operator=(const DiskRender&) = delete;

    // Points SDL's audio at the disk driver and the raw file. Call before the plug-in's audio
    // device is created: SDL reads these settings when its audio subsystem starts.
    void RouteSdlAudio() const;
    // Once the device is closed (so the raw file is complete): writes the WAV in `format`,
    // from the first sound to the last (see WriteTrimmedWav). Returns its frames.
    std::uint64_t Finish(const StreamFormat& format);

    const std::string& WavPath() const { return wavPath; }

private:
    std::string wavPath;
    std::string rawPath;
    bool fast;
    bool finished = false;
};

} // namespace Kelbry::Play
