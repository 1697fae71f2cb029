// Loads the FFmpeg decoder module, on the first track that needs it: the player itself is not
// linked with FFmpeg's libraries.
#pragma once

#include <string>
#include <vector>

#include "decode/FfmpegModuleEntry.h"

namespace Kelbry::Play {

// The module's table, loaded on the first call from the first of DecoderModulePaths that exists
// and kept for the rest of the process (the decoders it makes use its code until the exit). Any
// thread; a second caller waits for the first one's load. Throws PlayError saying where the
// module was looked for and why it could not be loaded, on every call once it could not.
const FfmpegModuleEntry& FfmpegModule();

// Where the module is looked for, in order: the private folder it is installed in, relative to
// the player's own executable (bin/../lib/<triplet>/kelbry-play), then the executable's folder,
// where the build tree has it.
std::vector<std::string> DecoderModulePaths();

// Loads the module from the first of `paths` that exists. Throws PlayError as FfmpegModule does.
const FfmpegModuleEntry& LoadFfmpegModule(const std::vector<std::string>& paths);

} // namespace Kelbry::Play
