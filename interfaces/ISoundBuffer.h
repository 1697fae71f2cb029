// Included by the sound layer (not installed): a ring of bytes in the stream's format that the
// audio device plays in a loop.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Positions, offsets and lengths are byte offsets into the ring. Statuses are 0 for success and 1
// for failure. The device plays a block only once its first and last bytes lie in written ranges
// (locked, then unlocked, and not yet played); otherwise it waits for the writer.
class KELBRY_PLUGIN_API ISoundBuffer : public virtual IRefCountable {
public:
    // Moves the play cursor; a position not below the ring size is ignored.
    virtual void SetCurrentPosition(unsigned position) = 0;
    // 0 (silent) to 100 (full); above 100 acts as 100, below 0 as 0. Returns 0.
    virtual int SetVolume(int volume) = 0;
    // Starts looping playback from the cursor. May wait for the current device callback to end.
    virtual int Play(unsigned flags) = 0;
    // Stops playback, keeping the cursor; the device plays silence. Ends a callback's wait for
    // data.
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    // Writes the cursor (0 to size − 1); returns 1 and writes nothing for a null pointer.
    virtual int GetCurrentPosition(unsigned* position) = 0;
    // Reserves `length` bytes at `offset` for writing. Waits until no earlier range overlapping it
    // is still held (a written range until played, a locked one until unlocked and played, either
    // until ResetBuffer). Returns 1, recording nothing, for null out-pointers or a range beyond
    // the ring.
    virtual int Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) = 0;
    // Declares the range that Lock returned written. Returns 0, also when nothing matched.
    virtual int Unlock(void* data, unsigned length) = 0;
    // Forgets every locked and written range; neither the bytes nor the cursor change.
    virtual void ResetBuffer() = 0;
    // True when a Lock of the range would not wait: no range recorded earlier overlaps it. Lets a
    // writer that must not block find out whether the device has played a range out.
    virtual bool CanLock(unsigned offset, unsigned length) = 0;
};

} // namespace Kelbry::Player
