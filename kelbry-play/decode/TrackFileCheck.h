// The checks a track's path passes before any reader opens it, with the player's words for what
// is wrong.
#pragma once

#include <string>

namespace Kelbry::Play {

// Throws PlayError ("cannot open PATH: it is a directory") when `path` does not exist, cannot be
// looked at, is a directory or is an empty regular file. "-" (standard input) passes.
void CheckTrackFile(const std::string& path);

} // namespace Kelbry::Play
