// The FFmpeg decoder module's entry point: the player loads this library only for a file its own
// readers do not take, so that FFmpeg's libraries (and the many they bring in) are loaded only
// then.
#include "decode/FfmpegDecoder.h"
#include "decode/FfmpegModuleEntry.h"

namespace Kelbry::Play {

namespace {

std::unique_ptr<TrackDecoder> OpenFile(const std::string& path) {
    return FfmpegDecoder::OpenFile(path);
}

std::unique_ptr<TrackDecoder> OpenMemory(std::vector<unsigned char> image,
                                         const std::string& name) {
    return FfmpegDecoder::OpenMemory(std::move(image), name);
}

constexpr FfmpegModuleEntry Entry{FfmpegModuleEntry::CurrentVersion, &OpenFile, &OpenMemory,
                                  &FfmpegDecoder::LibraryVersions};

} // namespace

} // namespace Kelbry::Play

extern "C" __attribute__((visibility("default"))) const Kelbry::Play::FfmpegModuleEntry*
KelbryPlayFfmpegModule() {
    return &Kelbry::Play::Entry;
}
