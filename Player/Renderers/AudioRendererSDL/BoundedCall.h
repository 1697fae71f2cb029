// Work that may never return, run on a thread of the plug-in's own so that its caller waits for it
// at most a bound: SDL's open and close of a device, and the start and stop of its audio
// subsystem, all of which wait for a sound server that may have stopped answering.
#pragma once

#include <chrono>
#include <functional>

namespace Kelbry::Player {

// Runs `work` on a new thread and waits at most `bound` for it to return: true when it did. When
// it did not, the thread goes on alone and nobody waits for it: `work` must own, or keep alive
// by other means, everything it touches until it returns, and it must not throw. The thread ends
// when `work` returns; one that returned in time has been joined. The plug-in is linked never to
// unload (-z nodelete), so its code stays mapped for such a thread after a host's dlclose, and a
// process may exit while one still waits. When no thread can be started, runs `work` on the calling
// thread and returns true.
bool RunWithin(std::chrono::milliseconds bound, std::function<void()> work);

// Threads of RunWithin whose work has not yet returned; for tests and diagnostics.
int UnfinishedCalls();

} // namespace Kelbry::Player
