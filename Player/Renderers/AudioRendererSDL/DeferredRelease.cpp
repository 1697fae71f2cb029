/*
 * Chains the scopes open on one thread through outer, so that a final release marks those of its
 * renderer and the outermost of them deletes it.
 */
#include "DeferredRelease.h"

#include "AudioRendererSDL.h"

namespace Kelbry::Player {

thread_local DeferredRelease* DeferredRelease::innermost = nullptr;

DeferredRelease::DeferredRelease(AudioRendererSDL* renderer)
    : renderer(renderer), outer(innermost) {
    innermost = this;
}

DeferredRelease::~DeferredRelease() {
    // Unlinked before the delete, so that nothing the renderer's destructor runs can find this
    // ending scope.
    innermost = outer;
    if (!released) {
        return;
    }
    for (const DeferredRelease* scope = outer; scope; scope = scope->outer) {
        if (scope->renderer == renderer) {
            return; // marked as well: it destroys the renderer when it ends
        }
    }
    delete renderer;
}

bool DeferredRelease::Defer(const AudioRendererSDL* renderer) {
    bool deferred = false;
    for (DeferredRelease* scope = innermost; scope; scope = scope->outer) {
        if (scope->renderer == renderer) {
            scope->released = true;
            deferred = true;
        }
    }
    return deferred;
}

} // namespace Kelbry::Player
