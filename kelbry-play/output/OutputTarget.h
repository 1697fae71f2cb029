// The file a render goes to, checked before anything is opened for writing.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace Kelbry::Play {

enum class OutputFormat { Wav, Flac };

struct OutputTarget {
    std::string shown; // the name as given, for messages
    std::string path;  // the file itself: a symbolic link is followed to the file it names
    OutputFormat format = OutputFormat::Wav;
    bool mayReplace = true; // false: an existing file is never replaced (the fallback's name)
    bool exists = false;    // a file is there, which a successful render replaces
    mode_t mode = 0;        // the existing file's permissions and owner, which the render keeps
    uid_t owner = 0;
    gid_t group = 0;
};

// Checks `path` for --out. Throws PlayError, in one line, for: a name that ends in an extension
// of a format the player does not write (only .flac is FLAC; .wav, .wave, .rf64 and a name
// without an extension are WAV); something that is not a regular file (a directory, a device, a
// FIFO: the player does not write into those); a link to nothing; a file the user may not write;
// and one of the inputs, `inputs`, by device and inode, links followed ("-" is standard input,
// whatever it was opened from; an empty path is no file).
OutputTarget CheckOutputTarget(const std::string& path, const std::vector<std::string>& inputs);

// The target of the render the player makes when no audio device opens: kelbry-play-out.wav in
// the current folder or, when that name is taken, the first of kelbry-play-out-2.wav,
// kelbry-play-out-3.wav, ... that is not.
OutputTarget FallbackTarget(const std::vector<std::string>& inputs);

} // namespace Kelbry::Play
