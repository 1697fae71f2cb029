// The player's signal handling: quit requests become an event for the main loop, and the
// terminal is restored on every way out.
#pragma once

namespace Kelbry::Play::Signals {

// Installs the handlers. SIGINT, SIGTERM and SIGHUP ask the main loop to quit: the first one is
// recorded and a byte is written to `wakeFd` (non-blocking) so that the loop wakes; a second one
// restores the terminal and ends the process at once. SIGQUIT and the fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) restore the terminal, then take their default action.
// SIGTSTP restores the terminal before the process stops; SIGCONT takes it over again.
void Install(int wakeFd);

// The quit signal received, or 0.
int QuitRequested();

// The terminal's restore and take-over functions, called from signal handlers: both must be
// async-signal-safe. Null clears them.
void SetTerminalHooks(void (*restore)(), void (*takeOver)());

} // namespace Kelbry::Play::Signals
