// Included by the sound layer (not installed): the timing of a sound buffer's device, for a clock
// that follows what is being heard, and the sound library's choice of device block duration.
#pragma once

#include <cstdint>

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

struct PlayerEvent;

// The last block the device took from the ring.
struct SoundBlockTiming {
    std::uint64_t blocks; // blocks taken from the ring since the device opened, this one included
    unsigned cursor;      // the ring offset just after the block: the next byte the device takes
    std::int64_t takenAt; // when the block went to the device: steady clock, in microseconds
    // How long after its moment on the device's steady schedule it went, in microseconds: a
    // driver that queues blocks for a sound server takes one once the server has asked for it,
    // which the server does in the pieces its sink renders. The driver's queue in front of the
    // block is full at that moment. 0 for a device that plays each block as it takes it.
    std::int64_t lateBy = 0;
    // The most the device's recent blocks came late by on that schedule: the next may come as
    // late, while the driver's queue plays on. 0 for a device that plays each block as it takes
    // it.
    std::int64_t recentLateness = 0;
};

// Found with dynamic_cast on a sound buffer that implements it. Callable from any thread; nothing
// here waits for the device.
class KELBRY_PLUGIN_API ISoundBufferTiming : public virtual IRefCountable {
public:
    // Frames of one device block, and their duration in microseconds.
    virtual unsigned GetBlockFrames() = 0;
    virtual std::int64_t GetBlockDuration() = 0;
    // Microseconds of audio the device holds just after it has taken a block: that block and what
    // the driver keeps queued in front of it. The block's first byte is heard this long after it
    // was taken; the ring's last byte handed over, that long after the device took it.
    virtual std::int64_t GetOutputLatency() = 0;
    // Writes the last block taken from the ring; false, writing nothing, before the first.
    virtual bool GetLastBlock(SoundBlockTiming* block) = 0;
    // From now on the device sets `event` (with PlayerSetEventFromCallback, taking no lock) each
    // time its cursor leaves [0, boundary) or [boundary, ring size), and when a block has to wait
    // for bytes not yet written; null ends it. The event must
    // stay open until the buffer is destroyed or this is called again. May wait for the current
    // callback to end.
    virtual void SetCrossingEvent(PlayerEvent* event, unsigned boundary) = 0;
};

// Found with dynamic_cast on a sound library that implements it.
class KELBRY_PLUGIN_API ISoundLibTiming : public virtual IRefCountable {
public:
    // Buffers created from now on ask their device for blocks of about `microseconds` (0: the
    // library's own choice by sample rate). False, changing nothing, outside MinBlockDuration to
    // MaxBlockDuration.
    virtual bool SetBlockDuration(std::int64_t microseconds) = 0;
    virtual std::int64_t GetBlockDuration() = 0;

    static constexpr std::int64_t MinBlockDuration = 1000;
    static constexpr std::int64_t MaxBlockDuration = 250000;
};

} // namespace Kelbry::Player
