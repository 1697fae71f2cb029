// Included by plug-ins of the engine (not installed): the engine's events: set by one thread,
// waited for by another.
#pragma once

#include "EngineApi.h"
#include "PlayerTimeout.h"

namespace Kelbry::Player {

struct PlayerEvent;

// Creates an event. With `manualReset` false a wait that finds the event set also clears it (an
// auto-reset event); with true it stays set until PlayerResetEvent. `initialState` true creates it
// set. Returns null only when the event cannot be allocated.
KELBRY_ENGINE_API PlayerEvent* PlayerCreateEvent(bool manualReset, bool initialState);

// Sets the event and wakes one waiter (auto-reset) or all waiters (manual reset).
KELBRY_ENGINE_API void PlayerSetEvent(PlayerEvent* event);

// Sets the event as PlayerSetEvent does, for a thread that must not wait for a lock, such as an
// audio callback: on Linux it takes no lock, and it makes no system call while no thread waits on
// the event. The caller must be done with it before the event is closed.
KELBRY_ENGINE_API void PlayerSetEventFromCallback(PlayerEvent* event);

// Clears the event.
KELBRY_ENGINE_API void PlayerResetEvent(PlayerEvent* event);

// Waits until the event is set or `timeout` units of PlayerTimeoutUnitMs have passed
// (PlayerInfinite: no limit). Returns nonzero when the event was set, 0 when the time ran out or
// `event` is null.
KELBRY_ENGINE_API unsigned PlayerWaitForSingleObject(PlayerEvent* event, unsigned timeout);

// Frees the event. No thread may be waiting on it any more.
KELBRY_ENGINE_API void PlayerCloseHandle(PlayerEvent* event);

} // namespace Kelbry::Player
