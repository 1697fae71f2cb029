// Included by the sound layer (not installed): a sound buffer whose output its owner takes itself,
// in place of an audio device, and the sound library's choice of making such buffers.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Found with dynamic_cast on a sound buffer that implements it.
class KELBRY_PLUGIN_API ISoundBufferOutput : public virtual IRefCountable {
public:
    // For a buffer made for its owner's output (ISoundLibOutput): runs the device's callback
    // into `out` for as many whole frames as `bytes` holds, one device block at a time, each
    // under the lock that Play, Stop and the other calls that must not overlap a callback take.
    // Returns the bytes written; 0 for a buffer that plays on a device, or a null `out`. One
    // thread at a time; may wait for the writer as the callback does.
    virtual unsigned TakeOutput(unsigned char* out, unsigned bytes) = 0;
};

// Found with dynamic_cast on a sound library that implements it. Safe to call from any thread.
class KELBRY_PLUGIN_API ISoundLibOutput : public virtual IRefCountable {
public:
    // True: the buffers created from now on open no device; their owner takes their output
    // through ISoundBufferOutput. False: they open a device again.
    virtual void SetHostOutput(bool enabled) = 0;
    virtual bool GetHostOutput() const = 0;
};

} // namespace Kelbry::Player
