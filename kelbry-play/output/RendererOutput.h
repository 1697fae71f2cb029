// The renderer's output taken by the player itself, in place of a device, for a fast render.
#pragma once

#include <mutex>

#include "interfaces/IAudioRendererOutput.h"
#include "output/RenderSource.h"

namespace Kelbry::Play {

// Reads take what the renderer's callback makes, as fast as the capture's thread asks for it:
// no device, no driver and no pipe in between (see Player::IAudioRendererOutput).
class RendererOutput final : public RenderSource {
public:
    // Any thread: the reads take `output`'s output from now on. It belongs to the renderer, and
    // must stay valid until Detach.
    void Attach(Player::IAudioRendererOutput* output);
    // Any thread: the reads take nothing more from the renderer; a read under way has ended when
    // this returns (at most a block the renderer waits for, which a Stop ends at once).
    void Detach();

    // 0 while no renderer is attached, or while its stream is being set up.
    std::ptrdiff_t Read(unsigned char* out, std::size_t bytes) override;
    void Close() override;

private:
    std::mutex mutex; // held across each read, so that Detach waits for it
    Player::IAudioRendererOutput* output = nullptr; // guarded by mutex
    bool closed = false;                            // guarded by mutex
};

} // namespace Kelbry::Play
