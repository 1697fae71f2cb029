// Included by the sound layer (not installed): the sound library: the factory of sound buffers.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "IRefCountable.h"
#include "ISoundBuffer.h"
#include "PluginApi.h"
#include "SoundDesc.h"

namespace Kelbry::Player {

class KELBRY_PLUGIN_API ISoundLib : public virtual IRefCountable {
public:
    // Reserved; returns 0.
    virtual int SetCooperativeLevel(void* handle, unsigned level) = 0;
    // A new buffer holding one reference: cursor at 0, filled with the format's silence, stopped,
    // its device open and running. Null when `desc` is null or the format cannot be played.
    virtual boost::intrusive_ptr<ISoundBuffer> CreateSoundBuffer(const SoundBufferDesc* desc) = 0;
};

} // namespace Kelbry::Player
