/*
 * Passes a render's reads straight to the attached renderer, with one mutex over the pointer and
 * the closed flag. Reads return 0 before Attach and after Detach, and End once Close has run, even
 * if a renderer is attached later.
 */
#include "output/RendererOutput.h"

#include <algorithm>
#include <climits>

namespace Kelbry::Play {

void RendererOutput::Attach(Player::IAudioRendererOutput* renderer) {
    std::lock_guard<std::mutex> lock(mutex);
    output = renderer;
}

void RendererOutput::Detach() {
    std::lock_guard<std::mutex> lock(mutex);
    output = nullptr;
}

std::ptrdiff_t RendererOutput::Read(unsigned char* out, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return End;
    }
    if (!output) {
        return 0;
    }
    return std::ptrdiff_t(
        output->TakeOutput(out, unsigned(std::min<std::size_t>(bytes, UINT_MAX))));
}

void RendererOutput::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    output = nullptr;
}

} // namespace Kelbry::Play
