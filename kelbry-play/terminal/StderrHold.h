// Keeps standard error quiet while the audio device is being opened.
#pragma once

namespace Kelbry::Play {

// While one lives, what is written to standard error goes nowhere. Opening a device makes SDL
// and the libraries under it probe drivers, and a machine without sound answers with lines of
// ALSA errors; SDL's disk driver announces itself in two lines. The player then says in one line
// what happened. Not thread-safe: only the main thread writes to standard error meanwhile.
class StderrHold {
public:
    StderrHold();
    ~StderrHold();
    StderrHold(const StderrHold&) = delete;
    StderrHold& operator=(const StderrHold&) = delete;

private:
    int savedStderr; // -1 when nothing is held
};

} // namespace Kelbry::Play
