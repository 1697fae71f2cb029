// Keeps a renderer alive to the end of a call during which the host's own code runs on the
// calling thread (its provider, its listener): a last reference dropped from in there destroys the
// renderer once that call has returned, never under the feet of the code still running in it.
#pragma once

namespace Kelbry::Player {

class AudioRendererSDL;

class DeferredRelease {
public:
    explicit DeferredRelease(AudioRendererSDL* renderer);
    // Destroys the renderer when its last reference went during this scope and no scope further
    // out on this thread covers the same renderer.
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // True once the renderer's last reference has gone during this scope: the code in it may
    // still use the renderer, but must hand nothing more to the host.
    bool Released() const { return released; }

    // For the renderer's Release, when the count reaches 0: true when a scope on this thread
    // covers `renderer` and will destroy it.
    static bool Defer(const AudioRendererSDL* renderer);

private:
    AudioRendererSDL* const renderer;
    DeferredRelease* const outer;
    bool released = false;

    static thread_local DeferredRelease* innermost;
};

} // namespace Kelbry::Player
