/*
 * Offers a track to WavDecoder first and falls back to the decoder module when that returns null.
 * The `reopen` closure is both handed to WavDecoder and called here as the fallback. It looks the
 * module up only when called, so a missing module raises no error before then.
 */
#include "decode/TrackOpener.h"

#include "decode/ByteSource.h"
#include "decode/DecoderModule.h"
#include "decode/TrackFileCheck.h"
#include "decode/WavDecoder.h"

namespace Kelbry::Play {

namespace {

const FfmpegModuleEntry& ModuleFor(const std::string& name) {
    try {
        return FfmpegModule();
    } catch (const PlayError& e) {
        // Only the lookup is wrapped; errors from openFile or openMemory pass through unchanged.
        throw PlayError("cannot play " + name + ": " + e.what());
    }
}

} // namespace

std::unique_ptr<TrackDecoder> OpenTrackFile(const std::string& path) {
    CheckTrackFile(path);
    auto reopen = [path] { return ModuleFor(path).openFile(path); };
    if (path != "-") {
        if (auto wav = WavDecoder::Open(OpenFileBytes(path), path, reopen)) {
            return wav;
        }
    }
    return reopen();
}

std::unique_ptr<TrackDecoder> OpenTrackMemory(std::vector<unsigned char> image,
                                              const std::string& name) {
    auto reopen = [image, name] { return ModuleFor(name).openMemory(image, name); };
    if (auto wav = WavDecoder::Open(MemoryBytes(image), name, reopen)) {
        return wav;
    }
    return reopen();
}

} // namespace Kelbry::Play
