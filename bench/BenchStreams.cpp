/*
 * Builds the benchmarks' audio in memory up front, cutting one continuous byte pattern into
 * equally long chunks.
 */
#include "BenchStreams.h"

#include <algorithm>

namespace KelbryBench {

std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>>
MakeChunks(const BenchFormat& format, std::uint32_t chunkBytes, std::size_t poolBytes,
           const std::function<unsigned char(std::size_t)>& byteAt) {
    // A chunk size below one frame, say 20 bytes of 32-byte frames, divides to 0; an empty chunk
    // would never advance the offset.
    const std::uint32_t frames = std::max<std::uint32_t>(1, chunkBytes / format.FrameBytes());
    std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>> chunks;
    std::size_t offset = 0;
    while (offset < poolBytes) {
        auto chunk = Kelbry::Proc::DataAudio::Create(format.rate, format.index, format.bits,
                                                     format.channels, frames);
        for (std::size_t i = 0; i < chunk->Size(); ++i) {
            chunk->Data()[i] = byteAt(offset + i);
        }
        // The last chunk stays whole, so the pool may exceed poolBytes.
        offset += chunk->Size();
        chunks.push_back(chunk);
    }
    return chunks;
}

} // namespace KelbryBench
