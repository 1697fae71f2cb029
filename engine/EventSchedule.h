// Engine-internal: an event that sets itself on a clock, for the timer that only sets an event.
#pragma once

#include <chrono>

#include "PlayerEvent.h"

namespace Kelbry::Player::Detail {

// From now on `event` counts as set at every `period` after this call (only the first one unless
// `periodic`), on a grid that does not drift. No thread does it: a wait on the event sleeps until
// the next tick at the latest and takes a tick that has come due like a PlayerSetEvent. Ticks that
// come due while nobody waits collapse into one set, as sets do; periods missed entirely are
// skipped. One schedule per event; a second call replaces the first.
void ScheduleEventSets(PlayerEvent* event, std::chrono::milliseconds period, bool periodic);

// Ends the schedule. A tick already due when it is called still counts as a set; none comes
// after it has returned.
void CancelEventSets(PlayerEvent* event);

} // namespace Kelbry::Player::Detail
