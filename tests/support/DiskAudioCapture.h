// Routes the next SDL audio devices' output into a file of this test's own through SDL's disk
// driver, which writes exactly the bytes the callback produced.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"

namespace Kelbry::Player::Test {

// Sets SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE to a new file named after the running test, the
// process and a counter, and SDL_DISKAUDIODELAY (the driver's pause per block, in ms: small values
// play faster than real time). The disk driver reads the file name when a device opens, so a
// second capture made before opening a second device gives that device a file of its own. The
// destructor restores the variables and deletes the file.
//
// The driver writes through stdio: the file is complete only once the device has closed (its
// buffer released); while it runs, Size() lags by up to a stdio buffer. After the last data the
// device keeps writing silence blocks, and before Play it writes silence too: look for data
// within silence (OutputMatch.h).
class DiskAudioCapture {
public:
    explicit DiskAudioCapture(unsigned delayMs = 1);
    ~DiskAudioCapture();
    DiskAudioCapture(const DiskAudioCapture&) = delete;
    DiskAudioCapture& operator=(const DiskAudioCapture&) = delete;

    const std::string& Path() const { return path; }
    // Bytes in the file now; 0 before the device has opened it.
    std::uintmax_t Size() const;
    // The file's bytes; empty when it does not exist.
    std::vector<unsigned char> Read() const;

private:
    std::string path;
    ScopedEnvironment environment;
};

} // namespace Kelbry::Player::Test
