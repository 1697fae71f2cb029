// What the FFmpeg decoder module (kelbry-play-ffmpeg.so) offers the player: the one symbol the
// player looks up after loading it, and the table of entry points it returns. The module is
// built with the player from the same sources; the table's version tells a module of another
// build apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/TrackDecoder.h"

namespace Kelbry::Play {

struct FfmpegModuleEntry {
    // Changes whenever the table or a type it passes changes.
    static constexpr std::uint32_t CurrentVersion = 1;
    std::uint32_t version;
    // FfmpegDecoder::OpenFile, OpenMemory and LibraryVersions: see there. They throw PlayError.
    std::unique_ptr<TrackDecoder> (*openFile)(const std::string& path);
    std::unique_ptr<TrackDecoder> (*openMemory)(std::vector<unsigned char> image,
                                                const std::string& name);
    std::string (*libraryVersions)();
};

// The name of the module's file, and of its function returning its table.
constexpr const char* FfmpegModuleFile = "kelbry-play-ffmpeg.so";
constexpr const char* FfmpegModuleSymbol = "KelbryPlayFfmpegModule";

} // namespace Kelbry::Play
