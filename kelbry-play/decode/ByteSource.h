// Bytes read by offset from a regular file or from a file image in memory: what the player's own
// WAV reader reads its headers and samples through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kelbry::Play {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The bytes there were when the source was opened.
    virtual std::uint64_t Size() const = 0;
    // Reads up to `bytes` bytes at `offset` into `out`: the bytes read, fewer only at the end of
    // the source; -1 with errno set when reading fails.
    virtual long long ReadAt(std::uint64_t offset, void* out, std::size_t bytes) const = 0;
};

// Opens `path` for reading. Null when it is not a regular file (a pipe, a device) or cannot be
// opened: the caller leaves it to FFmpeg, which reports why. A pipe is never opened.
std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path);
// A source over `image`, which it keeps.
std::unique_ptr<ByteSource> MemoryBytes(std::vector<unsigned char> image);

} // namespace Kelbry::Play
