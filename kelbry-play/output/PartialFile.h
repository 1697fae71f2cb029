// The file a render is written into until it is complete.
#pragma once

#include <string>

#include "output/OutputTarget.h"

namespace Kelbry::Play {

// Made new beside the target (same folder, so same file system), named after it:
// "song.wav.partial-Ab12Cd.wav". It becomes the target only when the render has succeeded, by a
// rename, so that a failed or interrupted run leaves whatever was at the target as it was. A run
// that is killed leaves this file, with the audio rendered until then, under that visible name.
class PartialFile {
public:
    // Throws PlayError naming the target when its folder takes no new file.
    explicit PartialFile(const OutputTarget& target);
    // Removes the file unless Commit succeeded.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int Fd() const { return fd; }
    // Any one thread: starts writing what has been written so far to the disk, without waiting
    // for it, so that Commit's wait for the disk is for the last part only. Best effort.
    void StartWriteback() const;
    const std::string& Path() const { return path; }

    // Puts the complete file in the target's place, with the replaced file's permissions (the
    // usual ones for a new file), after its data is on disk. Throws PlayError; the file then
    // stays, and the message names it.
    void Commit();

private:
    const OutputTarget target;
    const mode_t newFileMode; // what a new file gets under the process's umask
    std::string path;
    int fd = -1;
    bool committed = false;
};

} // namespace Kelbry::Play
