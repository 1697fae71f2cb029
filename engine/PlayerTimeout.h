// Included by plug-ins of the engine (not installed): the unit of the engine's wait time-outs.
#pragma once

namespace Kelbry::Player {

// Time-outs given to PlayerWaitForSingleObject count in units of 25 ms. The renderer's wait of 8
// units is 200 ms: twice its 100 ms refill period, so a wait for the periodic wake-up only runs
// out when the timer has stopped ticking, and a woken thread never polls in between.
constexpr unsigned PlayerTimeoutUnitMs = 25;

// A time-out that never runs out.
constexpr unsigned PlayerInfinite = 0xFFFFFFFFu;

} // namespace Kelbry::Player
